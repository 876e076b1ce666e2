#include "process/instance/run/output_pump.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "process/instance/agent_runtime_collector.hpp"
#include "process/instance/output_batch_hint.hpp"
#include "process/instance/startup_identity_capture.hpp"

namespace plax {
namespace {

using Clock = std::chrono::steady_clock;

struct Batch {
  OutputChunk bytes;
  std::size_t chunks = 1;
  std::size_t last_chunk_bytes = 0;
  bool stop = false;

  bool full() const {
    return bytes.size() >= kOutputBatchMaxBytes || chunks >= kOutputBatchMaxChunks;
  }
  void append(const OutputChunk& chunk) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    chunks += 1;
    last_chunk_bytes = chunk.size();
  }
};

/// The questions a program asks its terminal, kept for whoever answers them.
struct CollectedQueries final : terminal::TerminalEventSink {
  std::vector<terminal::TerminalEvent> events;
  void deliver_event(terminal::TerminalEvent event) override { events.push_back(std::move(event)); }
};

/// The batch hint, brought up to date only when it is read: under steady output the other
/// conditions already keep a batch open, and the batch need not be scanned at all.
struct LazyBatchHint {
  terminal::OutputBatchHint hint;
  std::size_t scanned = 0;

  bool plain(const OutputChunk& bytes) {
    terminal::output_batch_hint(hint, std::span(bytes).subspan(scanned));
    scanned = bytes.size();
    return hint.plain();
  }
};

/// Whether a batch may finish without waiting: the last chunk was small, output had been
/// quiet, and nothing in the batch rewrites the screen or is half read.
bool finishes_at_once(LazyBatchHint& hint, const OutputChunk& bytes, std::size_t last_chunk_bytes,
                      std::optional<Clock::time_point> last_batch_at, Clock::time_point now) {
  const bool quiet = !last_batch_at || now - *last_batch_at >= kOutputCoalesceWindow;
  return last_chunk_bytes < kOutputLargeChunkBytes && quiet && hint.plain(bytes);
}

/// Coalesces what is waiting, and what arrives within the window when more is likely.
Batch assemble_fresh_batch(OutputPumpContext& context, OutputChunk received) {
  const auto started = Clock::now();
  Batch batch;
  batch.last_chunk_bytes = received.size();
  batch.bytes = std::move(received);

  while (!batch.full()) {
    auto next = context.channel->try_receive();
    if (auto* chunk = std::get_if<OutputChunk>(&next)) {
      batch.append(*chunk);
      continue;
    }
    if (std::holds_alternative<OutputChunkChannel::Disconnected>(next)) {
      batch.stop = true;
      return batch;
    }
    break;
  }

  LazyBatchHint hint;
  if (finishes_at_once(hint, batch.bytes, batch.last_chunk_bytes, context.last_batch_at,
                       Clock::now())) {
    return batch;
  }
  while (true) {
    const auto now = Clock::now();
    if (now - started >= kOutputCoalesceWindow || batch.full()) return batch;
    auto next = context.channel->receive_for(kOutputCoalesceWindow - (now - started));
    if (std::holds_alternative<OutputChunkChannel::Disconnected>(next)) {
      batch.stop = true;
      return batch;
    }
    auto* chunk = std::get_if<OutputChunk>(&next);
    if (chunk == nullptr) return batch;
    batch.append(*chunk);
    if (finishes_at_once(hint, batch.bytes, chunk->size(), context.last_batch_at, Clock::now())) {
      return batch;
    }
  }
}

std::optional<AgentToolType> read_agent_tool_type(const OutputPumpContext& context) {
  uint8_t value = kNoAgentToolType;
  if (context.agent_tool_type_cell) value = context.agent_tool_type_cell->load();
  if (value > static_cast<uint8_t>(AgentToolType::Generic)) return AgentToolType::Generic;
  return static_cast<AgentToolType>(value);
}

}  // namespace

bool pump_output_batch(OutputPumpContext& context, OutputChunk received) {
  Batch batch;
  if (received.empty() && context.deferred) {
    batch.bytes = std::move(context.deferred->bytes);
    batch.stop = context.deferred->stop;
    batch.last_chunk_bytes = batch.bytes.size();
    context.deferred.reset();
  } else {
    batch = assemble_fresh_batch(context, std::move(received));
    context.deferred.reset();
    if (!batch.bytes.empty()) {
      context.deferred = split_synchronized_output(context.scanner, batch.bytes, batch.stop,
                                                   *context.terminal.stream);
    }
  }

  FeedBatchContext feed;
  feed.diagnostics = context.diagnostics;
  feed.bytes = batch.bytes;
  feed.notification_parser = &context.notification_parser;
  feed.agent_tool_type = read_agent_tool_type(context);
  CollectedQueries queries;
  FeedBatchOutcome outcome;
  {
    auto output = context.terminal.output->lock();
    if (!output) {
      log_info(fmt::format("Process {}", context.terminal.process_id),
               "Output mutex poisoned, stopping collector");
      return true;
    }
    outcome = feed_output_batch(feed, **output, context.has_writer ? &queries : nullptr);
  }

  // The output lock is released: from here on events may be emitted and replies queued.
  std::optional<TitleFindings> titles;
  if (context.listener) {
    context.listener->batch_fed(outcome, std::move(queries.events));
    titles = context.listener->title_findings();
  }
  if (context.startup_identity && !batch.bytes.empty()) {
    context.startup_identity->capture(batch.bytes, Clock::now());
  }
  if (context.agent_runtime) {
    context.agent_runtime->batch_fed(outcome, feed.agent_tool_type, titles, Clock::now());
  }

  if (!batch.bytes.empty()) {
    terminal::PatchStreamUpdate update = terminal::publish_terminal_changes(context.terminal);
    if (context.listener) context.listener->terminal_changes_published(update);
    if (context.delivery && !update.empty()) {
      context.delivery->deliver_patch_update(static_cast<uint64_t>(context.terminal.process_id),
                                             std::move(update), Clock::now());
    }
  }

  context.last_batch_at = Clock::now();
  if (context.diagnostics && context.reader_stats) context.reader_stats->reset();
  return batch.stop;
}

}  // namespace plax
