#include "process/manager/terminal_input_delivery.hpp"

#include <fmt/format.h>

#include "process/manager/input_delivery_errors.hpp"
#include "process/manager/input_turns.hpp"

namespace plax {
namespace {

constexpr std::string_view kNoPty = "Failed to write to PTY: No PTY available";
constexpr std::string_view kCanonicalLineTooLong =
    "Input refused before writing any bytes: the terminal reads whole lines and keeps at most "
    "4095 bytes of one line, so a longer line would arrive cut. Send shorter lines, or let the "
    "program switch its terminal out of line mode first.";

AppError poisoned_instance() { return AppError::Other{std::string(kProcessLockPoisoned)}; }

PtySubmitKind submit_kind_of(ProcessInputSource source, bool submits) {
  switch (source) {
    case ProcessInputSource::Human:
      return submits ? PtySubmitKind::Submitting : PtySubmitKind::Typing;
    case ProcessInputSource::System:
      return PtySubmitKind::Typing;
    case ProcessInputSource::Mcp:
    case ProcessInputSource::Orchestration:
      break;
  }
  return PtySubmitKind::None;
}

/// A person's input is never held behind a cut-off automated message, and a person's Enter
/// ends that pause; automated input is subject to it.
PtyInterlockMode interlock_of(ProcessInputSource source, bool submits) {
  switch (source) {
    case ProcessInputSource::Human:
      return submits ? PtyInterlockMode::ExemptAndClears : PtyInterlockMode::Exempt;
    case ProcessInputSource::System:
      return PtyInterlockMode::Exempt;
    case ProcessInputSource::Mcp:
    case ProcessInputSource::Orchestration:
      break;
  }
  return PtyInterlockMode::Subject;
}

uint64_t now_unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

/// Refuses data whose line a canonical terminal would cut; a mode that cannot be read
/// refuses nothing.
std::optional<AppError> check_canonical_line(const ProcessInstance& instance,
                                             const PtyWriterHandle& writer, std::string_view data) {
  if (data.size() <= platform::kCanonicalLineLimit) return std::nullopt;
  if (!instance.pty_session || instance.pty_session->writer.get() != &writer ||
      !instance.pty_session->master) {
    return std::nullopt;
  }
  auto mode = instance.pty_session->master->input_mode();
  if (!mode || !mode->canonical) return std::nullopt;
  if (longest_canonical_line(data, mode->carriage_return_ends_line) <=
      platform::kCanonicalLineLimit) {
    return std::nullopt;
  }
  return AppError::AgentInputUnsupported{"canonical_line_too_long",
                                         std::string(kCanonicalLineTooLong)};
}

}  // namespace

uint64_t longest_canonical_line(std::string_view data, bool carriage_return_ends_line) {
  uint64_t longest = 0;
  uint64_t current = 0;
  for (const char c : data) {
    if (c == '\n' || (c == '\r' && carriage_return_ends_line)) {
      current = 0;
      continue;
    }
    longest = std::max(longest, ++current);
  }
  return longest;
}

std::expected<ProcessInputEndpoint, AppError> get_process_input_endpoint(ProcessRegistry& registry,
                                                                         int64_t process_id) {
  auto handle = registry.get_process(process_id);
  if (!handle) return std::unexpected(handle.error());
  ProcessInputEndpoint endpoint;
  std::shared_ptr<AgentLink> agent;
  {
    auto instance = (*handle)->lock();
    if (!instance) return std::unexpected(poisoned_instance());
    auto writer = (*instance)->current_writer();
    if (!writer || !writer->writer) return std::unexpected(AppError::Other{std::string(kNoPty)});
    endpoint.output = (*instance)->output;
    endpoint.run_epoch = writer->writer->run_epoch();
    agent = (*instance)->agent;
  }
  if (agent) {
    endpoint.interaction_tracking = 1;
    endpoint.interaction_state = agent->interaction_state();
  }
  return endpoint;
}

std::expected<ProcessPtyWriter, AppError> get_process_pty_writer(ProcessRegistry& registry,
                                                                 int64_t process_id) {
  auto handle = registry.get_process(process_id);
  if (!handle) return std::unexpected(handle.error());
  auto instance = (*handle)->lock();
  if (!instance) return std::unexpected(poisoned_instance());
  auto writer = (*instance)->current_writer();
  if (!writer || !writer->writer) return std::unexpected(AppError::Other{std::string(kNoPty)});
  const uint64_t run_epoch = writer->writer->run_epoch();
  return ProcessPtyWriter{std::move(writer), run_epoch};
}

bool probe_program_blocked(ProcessRegistry& registry, int64_t process_id) {
  auto handle = registry.get_process(process_id);
  if (!handle) return false;
  auto instance = (*handle)->lock();
  if (!instance) return false;
  return is_program_blocked(**instance);
}

std::optional<AppError::BookkeepingCondition> record_human_input_bookkeeping(
    ProcessInstanceHandle& handle, const PtyWriterHandle* writer, InputDeliveryLinks links,
    std::optional<uint64_t> activity_key) {
  const uint64_t now = now_unix_millis();
  bool poisoned = handle->is_poisoned();
  auto still_current = [&](const ProcessInstance& instance) {
    if (instance.current_writer().get() != writer) return false;
    std::optional<uint64_t> key;
    if (links.activity != nullptr) {
      if (auto entry = links.activity->entry(instance.process_id)) key = entry->activity_key;
    }
    return key == activity_key;
  };
  int64_t process_id = 0;
  bool touch = false;
  {
    auto instance = handle->lock_ignoring_poison();
    process_id = instance->process_id;
    touch = still_current(*instance) && activity_key.has_value();
  }
  // The touch takes the registry's lock: never under the instance lock.
  if (touch) touch_process_activity(links.activity, process_id, *activity_key);
  {
    poisoned = poisoned || handle->is_poisoned();
    auto instance = handle->lock_ignoring_poison();
    if (still_current(*instance)) {
      instance->last_human_input_millis = std::max(instance->last_human_input_millis, now);
      if (instance->human_input_count != UINT64_MAX) ++instance->human_input_count;
    }
  }
  if (poisoned) return AppError::BookkeepingCondition::ProcessInstancePoisoned;
  return std::nullopt;
}

std::expected<ProcessInputVisibility, AppError> deliver_terminal_input(ProcessRegistry& registry,
                                                                       TerminalInputRequest request,
                                                                       InputDeliveryLinks links) {
  if (request.deadline && PtyClock::now() >= *request.deadline) {
    return std::unexpected(AppError::Other{"Timer delivery deadline expired"});
  }
  auto handle = registry.get_process(request.process_id);
  if (!handle) return std::unexpected(handle.error());

  const bool has_data = !request.data.empty();
  const ProcessInputSource source = request.source;
  std::shared_ptr<PtyWriterHandle> writer;
  std::shared_ptr<ProcessOutputLock> output;
  std::shared_ptr<AgentLink> agent;
  uint64_t run_epoch = 0;
  uint64_t output_run_epoch = 0;
  {
    auto instance = (*handle)->lock();
    if (!instance) return std::unexpected(poisoned_instance());
    writer = (*instance)->current_writer();
    if (!writer || !writer->writer) return std::unexpected(AppError::Other{std::string(kNoPty)});
    run_epoch = writer->writer->run_epoch();
    if (run_epoch != request.expected_run_epoch) {
      return std::unexpected(AppError::TerminalRunEpochMismatch{
          fmt::format("{}", request.process_id), request.expected_run_epoch, run_epoch});
    }
    if (has_data && request.guard != nullptr && !request.guard->override_flag &&
        is_program_blocked(**instance)) {
      return std::unexpected(AppError::AgentInputDeferred{"program_blocked"});
    }
    if (has_data) {
      if (auto refused = check_canonical_line(**instance, *writer, request.data)) {
        return std::unexpected(std::move(*refused));
      }
    }
    output = (*instance)->output;
    agent = (*instance)->agent;
    output_run_epoch = (*instance)->output_run_epoch;
  }
  std::optional<uint64_t> activity_key;
  if (links.activity != nullptr) {
    if (auto entry = links.activity->entry(request.process_id)) activity_key = entry->activity_key;
  }

  HumanOperationDeliveryRecord* operation = request.human_operation;
  if (operation != nullptr && operation->writer.lock() != writer->writer) {
    return std::unexpected(AppError::TerminalHumanOperationRejected{"writer_replaced", 0, true});
  }

  std::optional<OwnedInputTurn> turn;
  if (has_data && request.guard == nullptr && operation == nullptr) {
    if (source == ProcessInputSource::Mcp) {
      if (auto granted = wait_for_input_turn(*writer, request.deadline); !granted) {
        return std::unexpected(std::move(granted.error()));
      }
      turn.emplace(*writer);
    } else if (source == ProcessInputSource::Human) {
      begin_preempting_input(*writer);
      turn.emplace(*writer);
    }
  }

  const PtySubmitKind submit_kind = submit_kind_of(source, request.submits);
  std::shared_ptr<PtyCancellationToken> token =
      request.guard != nullptr ? request.guard->token
                               : (operation != nullptr ? operation->token : nullptr);
  if (has_data && submit_kind == PtySubmitKind::None &&
      is_automated_input_paused(*writer, token.get())) {
    return std::unexpected(AppError::AgentInputUncertain{});
  }
  if (source == ProcessInputSource::Human && output && output->is_poisoned()) {
    return std::unexpected(AppError::Other{"Output lock poisoned"});
  }
  if (operation != nullptr) operation->recorded = false;

  const uint64_t length = request.data.size();
  PtyWriteRequest write{std::move(request.data),
                        token,
                        std::nullopt,
                        request.submits,
                        submit_kind,
                        request.deadline,
                        interlock_of(source, request.submits)};
  auto submit = [&] { return submit_pty_write(*writer, std::move(write)); };
  // An agent's analyzer learns of delivered input under its own lock, in order with the
  // output it reads.
  PtyWriteResult result =
      agent ? deliver_input_with_agent_runtime(*agent->runtime(), *agent->dispatcher(),
                                               output_run_epoch, submit)
            : submit();

  if (result) {
    if (operation != nullptr) {
      operation->bytes_delivered_at_least = length;
      operation->delivery_status = 0;
      operation->recorded = true;
    }
    if (has_data && request.guard != nullptr) request.guard->delivered = true;
    if (source == ProcessInputSource::Human) {
      if (auto condition =
              record_human_input_bookkeeping(*handle, writer.get(), links, activity_key)) {
        return std::unexpected(AppError::InputDeliveredBookkeepingIndeterminate{*condition});
      }
    }
    return ProcessInputVisibility::Unknown;
  }

  const PtyWriteFailure& failure = result.error();
  const bool may_have_arrived = delivery_may_have_occurred(failure);
  if (operation != nullptr) {
    operation->bytes_delivered_at_least = failure.accepted_bytes;
    operation->delivery_status = may_have_arrived ? 1 : 0;
    operation->recorded = true;
  }
  if (may_have_arrived && request.guard != nullptr) request.guard->delivered = true;
  if (submit_kind == PtySubmitKind::None && failure.accepted_bytes == 0 &&
      failure.kind == PtyWriteFailureKind::Unhealthy && !failure.delivery_indeterminate &&
      is_automated_input_paused(*writer, token.get())) {
    return std::unexpected(AppError::AgentInputUncertain{});
  }
  return std::unexpected(
      map_pty_write_failure(request.process_id, run_epoch, length, failure, std::nullopt));
}

}  // namespace plax
