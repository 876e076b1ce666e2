#include "process/instance/run/output_collection.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "common/log.hpp"
#include "platform/pseudo_terminal.hpp"
#include "process/instance/agent_runtime_collector.hpp"
#include "process/instance/process_diagnostics.hpp"
#include "process/terminal_patch_stream/exit_finalizer.hpp"
#include "process/terminal_patch_stream/patch_stream_diagnostics.hpp"
#include "process/terminal_patch_stream/wire_records.hpp"

namespace plax {

using Clock = std::chrono::steady_clock;

struct OutputCollection::Shared {
  Shared(int64_t id, platform::EventFd wake_fd) : process_id(id), wake(std::move(wake_fd)) {}

  int64_t process_id;
  OutputChunkChannel channel;
  /// Signalled to end the reader's wait for output.
  platform::EventFd wake;
  std::atomic<bool> ended_by_owner{false};
  /// The owner is going away: the collector leaves at its next pass.
  std::atomic<bool> tearing_down{false};

  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool cancelled = false;
  bool finished = false;
};

namespace {

/// Linux keeps 15 bytes of a thread's name.
void name_thread(std::thread& thread, std::string_view prefix, int64_t process_id) {
  std::string name = fmt::format("{}{}", prefix, process_id);
  name.resize(std::min<std::size_t>(name.size(), 15));
  pthread_setname_np(thread.native_handle(), name.c_str());
}

int64_t millis_since(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

void raise_to(std::atomic<uint64_t>& maximum, uint64_t value) {
  uint64_t seen = maximum.load(std::memory_order_relaxed);
  while (seen < value && !maximum.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

void run_pty_reader(platform::UniqueFd reader, std::shared_ptr<OutputCollection::Shared> shared,
                    std::shared_ptr<PtyReaderStats> stats) {
  const std::string area = fmt::format("Process {}", shared->process_id);
  const auto started = Clock::now();
  auto last_read = started;
  uint64_t reads = 0;
  uint64_t bytes = 0;
  std::array<char, kOutputReadBytes> buffer{};
  while (true) {
    auto n = platform::read_terminal_output(reader.get(), buffer, shared->wake.get());
    if (!n) {
      log_info(area,
               "PTY read error: {} (reads={}, bytes={}, lifetime_ms={}, idle_before_error_ms={})",
               n.error().message, reads, bytes, millis_since(started), millis_since(last_read));
      break;
    }
    if (*n == 0) {
      if (shared->ended_by_owner.load()) {
        log_info(area,
                 "PTY reader stopping after the session was dropped (reads={}, bytes={}, "
                 "lifetime_ms={}, idle_before_close_ms={})",
                 reads, bytes, millis_since(started), millis_since(last_read));
      } else {
        log_info(area,
                 "PTY reader closed: EIO (reads={}, bytes={}, lifetime_ms={}, "
                 "idle_before_close_ms={})",
                 reads, bytes, millis_since(started), millis_since(last_read));
      }
      break;
    }
    reads = saturating_add(reads, 1);
    bytes = saturating_add(bytes, *n);
    stats->chunks.fetch_add(1, std::memory_order_relaxed);
    stats->bytes.fetch_add(*n, std::memory_order_relaxed);
    if (*n >= kOutputLargeChunkBytes) stats->large_chunks.fetch_add(1, std::memory_order_relaxed);
    raise_to(stats->largest_chunk, *n);
    last_read = Clock::now();
    const auto hand_over = last_read;
    if (!shared->channel.send(OutputChunk(buffer.begin(), buffer.begin() + *n))) {
      log_info(area,
               "PTY reader stopping after collector channel closed (reads={}, bytes={}, "
               "lifetime_ms={}, blocked_send_ms={}, last_chunk_bytes={})",
               reads, bytes, millis_since(started), millis_since(hand_over), *n);
      break;
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - hand_over);
    if (took >= std::chrono::milliseconds(1)) {
      const auto micros = static_cast<uint64_t>(took.count());
      stats->slow_sends.fetch_add(1, std::memory_order_relaxed);
      uint64_t total = stats->slow_send_micros.load(std::memory_order_relaxed);
      stats->slow_send_micros.store(saturating_add(total, micros), std::memory_order_relaxed);
      raise_to(stats->longest_send_micros, micros);
    }
  }
  // The collector sees the end once it has taken what is queued.
  shared->channel.close_sender();
}

/// What the collector keeps of the instance for its failure reports.
struct CollectorCaptures {
  std::string process_name;
  /// The shared terminal records the panic diagnostics summarise, the patch stream included.
  TerminalPanicRecords records;
};

/// The viewers attached when a batch failed, and the position they are told to come back to:
/// the last published picture, else the output as it stands.
std::vector<TerminalRuntimeEvent> snapshot_required_notices(const OutputPumpContext& context) {
  std::vector<std::string> attach_ids;
  std::optional<std::pair<uint64_t, uint64_t>> position;
  if (auto stream = context.terminal.stream->lock()) {
    for (const auto& [attach_id, cursor] : (*stream)->viewers) attach_ids.push_back(attach_id);
    if (const auto& baseline = (*stream)->baseline) {
      position.emplace(baseline->run_epoch, baseline->screen_sequence);
    }
  }
  std::vector<TerminalRuntimeEvent> notices;
  if (attach_ids.empty()) return notices;
  std::sort(attach_ids.begin(), attach_ids.end());
  if (!position) {
    position.emplace(0, 0);
    if (auto output = context.terminal.output->lock()) {
      position.emplace((*output)->run_epoch, (*output)->grid.update_count);
    }
  }
  for (std::string& attach_id : attach_ids) {
    TerminalRuntimeEvent event;
    event.attach_id = attach_id;
    event.notice.attach_id = std::move(attach_id);
    event.notice.terminal_id = context.terminal.process_id;
    event.notice.run_epoch = position->first;
    event.notice.screen_seq = position->second;
    event.notice.status = std::string(terminal::kStatusSnapshotRequired);
    notices.push_back(std::move(event));
  }
  return notices;
}

/// One pump call. A batch that fails half-way is written to the log with the terminal's
/// records, its bytes are not fed again, the attached viewers are told to take a snapshot,
/// and collection goes on.
bool pump_guarded(OutputPumpContext& context, const CollectorCaptures& captures,
                  OutputChunk chunk) {
  const std::size_t first_chunk_bytes = chunk.size();
  std::exception_ptr failure;
  try {
    return pump_output_batch(context, std::move(chunk));
  } catch (...) {
    failure = std::current_exception();
  }
  nlohmann::ordered_json extra;
  extra["processId"] = context.terminal.process_id;
  extra["processName"] = captures.process_name;
  extra["processKind"] = process_kind_log_name(context.kind);
  extra["firstChunkBytes"] = first_chunk_bytes;
  log_terminal_panic_diagnostics(context.terminal.process_id, kCollectorBatchStage, failure,
                                 captures.records, std::move(extra));
  std::vector<TerminalRuntimeEvent> notices = snapshot_required_notices(context);
  if (context.delivery && !notices.empty()) {
    context.delivery->emit_runtime_events(static_cast<uint64_t>(context.terminal.process_id),
                                          std::move(notices));
  }
  if (context.listener) {
    context.listener->batch_failed(first_chunk_bytes, panic_payload_text(failure));
  }
  return false;
}

/// A picture held back too long while viewers watch is shown to them.
void publish_stale_buffered_screen(const OutputPumpContext& context) {
  terminal::PatchStreamUpdate update;
  if (auto stream = context.terminal.stream->lock()) {
    update = terminal::publish_stale_buffered_screen(**stream, Clock::now());
  }
  if (context.delivery && !update.empty()) {
    context.delivery->deliver_patch_update(static_cast<uint64_t>(context.terminal.process_id),
                                           std::move(update), Clock::now());
  }
}

/// The statuses of programs that were still live when the output ended are dropped.
std::optional<std::vector<ProgramListItem>> prune_live_program_statuses(ProcessOutputLock& output) {
  auto locked = output.lock();
  if (!locked) return std::nullopt;
  auto& table = terminal::agent_status_table((*locked)->grid);
  if (!terminal::drop_unsettled_agent_statuses(table)) return std::nullopt;
  return list_program_statuses(table);
}

/// What the end of a run's output settles: live program statuses and the agent state.
void finish_collection(OutputPumpContext& context) {
  auto programs = prune_live_program_statuses(*context.terminal.output);
  if (context.listener) context.listener->output_ended(programs);
  if (context.agent_runtime) context.agent_runtime->output_ended();
}

/// The output run of the instance for its agent state; absent when the output lock is
/// poisoned, and then the run goes without agent state.
std::shared_ptr<AgentRuntimeCollector> configure_agent_runtime(ProcessInstance& instance,
                                                               const OutputCollectionLinks& links) {
  if (!instance.agent) return nullptr;
  const std::string area = fmt::format("Process {}", instance.process_id);
  std::optional<uint64_t> epoch;
  if (auto output = instance.output->lock()) {
    epoch = (*output)->run_epoch;
  } else {
    log_info(area,
             "Disabling agent runtime collection because the output run epoch is unavailable");
    return nullptr;
  }
  std::optional<AgentStateEventEmitter> emitter;
  if (links.emitter) emitter = agent_state_emitter(links.emitter);
  if (!instance.agent->dispatcher()->configure(*epoch, std::move(emitter))) {
    log_info(fmt::format("Process {}", instance.agent->process_id()),
             "Rejecting agent runtime collector configuration for stale run epoch {}", *epoch);
    return nullptr;
  }
  return std::make_shared<AgentRuntimeCollector>(instance.agent, *epoch);
}

/// The run's end as its patch stream sees it: finalised, then fanned out to the viewers.
std::shared_ptr<TerminalExitFinalizer> make_exit_finalizer(
    terminal::TerminalStreamParts parts, std::shared_ptr<TerminalViewerDelivery> delivery) {
  terminal::PatchStreamExitFinalizer::Deliver deliver;
  if (delivery) {
    deliver = [delivery, process_id = static_cast<uint64_t>(parts.process_id)](
                  terminal::PatchStreamUpdate update) {
      delivery->deliver_patch_update(process_id, std::move(update), Clock::now());
    };
  }
  return std::make_shared<terminal::PatchStreamExitFinalizer>(std::move(parts), std::move(deliver));
}

void run_output_collector(std::shared_ptr<OutputCollection::Shared> shared,
                          std::unique_ptr<OutputPumpContext> context, CollectorCaptures captures) {
  {
    std::unique_lock lock(shared->mutex);
    shared->changed.wait(lock, [&] { return shared->started || shared->cancelled; });
  }
  const bool started = [&] {
    std::lock_guard lock(shared->mutex);
    return shared->started && !shared->cancelled;
  }();
  while (started && !shared->tearing_down.load()) {
    if (context->deferred) {
      if (pump_guarded(*context, captures, {})) break;
      continue;
    }
    auto received = shared->channel.receive_for(kCollectorIdleInterval);
    if (auto* chunk = std::get_if<OutputChunk>(&received)) {
      if (pump_guarded(*context, captures, std::move(*chunk))) break;
    } else if (std::holds_alternative<OutputChunkChannel::Empty>(received)) {
      publish_stale_buffered_screen(*context);
      if (context->listener) context->listener->output_idle();
      if (context->agent_runtime) context->agent_runtime->idle_pass(Clock::now());
    } else {
      break;
    }
  }
  if (started) finish_collection(*context);
  // A reader still running ends at its next hand-over.
  shared->channel.close_receiver();
  {
    std::lock_guard lock(shared->mutex);
    shared->finished = true;
  }
  shared->changed.notify_all();
}

}  // namespace

OutputCollection::~OutputCollection() {
  if (shared_) {
    shared_->tearing_down.store(true);
    {
      std::lock_guard lock(shared_->mutex);
      shared_->cancelled = true;
    }
    shared_->changed.notify_all();
    end_output();
    shared_->channel.close_receiver();
  }
  if (collector_.joinable()) collector_.join();
  if (reader_.joinable()) reader_.join();
}

void OutputCollection::start() {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->cancelled) return;
    shared_->started = true;
  }
  shared_->changed.notify_all();
}

void OutputCollection::end_output() {
  shared_->ended_by_owner.store(true);
  shared_->wake.signal();
}

bool OutputCollection::wait_until_finished(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->finished; });
}

std::expected<std::shared_ptr<OutputCollection>, std::string> start_output_collection(
    ProcessInstance& instance, OutputCollectionLinks links) {
  if (!instance.pty_session) return std::unexpected(std::string(kNoPtyForOutputCollection));
  log_info(fmt::format("Process {}:{}", instance.process_id, instance.name),
           "Setting up PTY output collection (has event_sink: {})",
           links.listener ? "true" : "false");
  if (!instance.pty_session->reader) return std::unexpected(std::string(kPtyReaderAlreadyTaken));
  auto wake = platform::EventFd::create();
  if (!wake) return std::unexpected(wake.error().message);
  platform::UniqueFd reader = std::move(instance.pty_session->reader);

  auto context = std::make_unique<OutputPumpContext>();
  context->kind = instance.kind;
  context->terminal.process_id = instance.process_id;
  context->terminal.output = instance.output;
  context->terminal.history = instance.history;
  context->terminal.stream =
      links.patch_stream ? links.patch_stream
                         : terminal::create_terminal_patch_stream(context->terminal.terminal_id());
  context->delivery = links.delivery;
  const terminal::TerminalStreamParts context_parts = context->terminal;
  context->agent_tool_type_cell = instance.agent_tool_type_cell;
  context->has_writer = instance.pty_session->writer && instance.pty_session->writer->writer;
  context->agent_runtime = configure_agent_runtime(instance, links);
  context->startup_identity = std::move(instance.startup_identity_capture);
  context->listener = std::move(links.listener);
  CollectorCaptures captures{instance.name, terminal_panic_records(instance)};
  captures.records.patch_stream = terminal::patch_stream_panic_summary(context->terminal.stream);

  std::shared_ptr<OutputCollection> collection(new OutputCollection());
  collection->shared_ =
      std::make_shared<OutputCollection::Shared>(instance.process_id, std::move(*wake));
  collection->stats_ = std::make_shared<PtyReaderStats>();
  context->channel = &collection->shared_->channel;
  context->reader_stats = collection->stats_;
  try {
    collection->reader_ =
        std::thread(run_pty_reader, std::move(reader), collection->shared_, collection->stats_);
    name_thread(collection->reader_, "pty-reader-", instance.process_id);
    collection->collector_ = std::thread(run_output_collector, collection->shared_,
                                         std::move(context), std::move(captures));
    name_thread(collection->collector_, "pty-collect-", instance.process_id);
  } catch (const std::system_error& error) {
    // The destructor ends and joins whatever did start.
    return std::unexpected(std::string(error.what()));
  }
  instance.output_collection = collection;
  instance.patch_stream = make_exit_finalizer(context_parts, std::move(links.delivery));
  return collection;
}

}  // namespace plax
