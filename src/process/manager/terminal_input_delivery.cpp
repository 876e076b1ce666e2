#include "process/manager/terminal_input_delivery.hpp"

#include <fmt/format.h>

#include "process/pty/input_admission/input_write_rules.hpp"

namespace plax {
namespace {

AppError poisoned_instance() { return AppError::Other{std::string(kProcessLockPoisoned)}; }

AppError no_pty() { return AppError::Other{"No PTY available"}; }

}  // namespace

std::expected<InputTarget, AppError> probe_input_target(ProcessRegistry& registry,
                                                        int64_t process_id) {
  auto handle = registry.get_process(process_id);
  if (!handle) return std::unexpected(handle.error());
  std::shared_ptr<InstanceAgentLink> agent;
  InputTarget target;
  {
    auto instance = (*handle)->lock();
    if (!instance) return std::unexpected(poisoned_instance());
    target.run_epoch = (*instance)->run_epoch;
    target.terminal = (*instance)->output;
    agent = (*instance)->agent;
  }
  if (agent) target.interaction_state = agent->interaction_state();
  return target;
}

std::expected<std::shared_ptr<PtyWriterHandle>, AppError> get_process_pty_writer(
    ProcessRegistry& registry, int64_t process_id) {
  auto handle = registry.get_process(process_id);
  if (!handle) return std::unexpected(handle.error());
  auto instance = (*handle)->lock();
  if (!instance) return std::unexpected(poisoned_instance());
  auto writer = (*instance)->current_writer();
  if (!writer) return std::unexpected(AppError::Other{"Failed to write to PTY: No PTY available"});
  return writer;
}

void record_human_input(ProcessInstance& instance, const PtyWriterHandle* writer,
                        std::optional<uint64_t> reservation_id, uint64_t now_millis) {
  if (writer == nullptr || instance.current_writer().get() != writer) return;
  const std::optional<uint64_t> held = instance.lifecycle_delivery_reservation
                                           ? instance.lifecycle_delivery_reservation->reservation_id
                                           : std::nullopt;
  if (reservation_id != held) return;
  instance.last_human_input_millis = std::max(instance.last_human_input_millis, now_millis);
  if (instance.human_input_count != UINT64_MAX) ++instance.human_input_count;
}

AppError input_write_error(int64_t process_id, uint64_t run_epoch, const PtyWriteFailure& failure) {
  const std::string terminal_id = fmt::format("{}", process_id);
  const bool progress = failure.accepted_bytes > 0 || failure.delivery_indeterminate;
  switch (failure.kind) {
    case PtyWriteFailureKind::QueueFull:
      return AppError::TerminalInputQueueFull{terminal_id, run_epoch, 0};
    case PtyWriteFailureKind::Retired:
      return AppError::TerminalInputRunClosed{terminal_id, run_epoch};
    case PtyWriteFailureKind::DeadlineExceeded:
      return AppError::TerminalInputDeadlineExceeded{progress};
    case PtyWriteFailureKind::Unhealthy:
      if (failure.accepted_bytes == 0 &&
          failure.error.message == std::string_view(kInterruptedMessagePending)) {
        return AppError::AgentInputUncertain{};
      }
      if (!progress) return AppError::TerminalInputRunUnhealthy{terminal_id, run_epoch};
      break;
    case PtyWriteFailureKind::Cancelled:
    case PtyWriteFailureKind::Io:
      if (!progress) return AppError::Io{failure.error.message};
      break;
  }
  const auto cause = failure.phase == PtyWritePhase::Flush
                         ? AppError::PartialDeliveryCause::FlushFailedAfterProgress
                         : AppError::PartialDeliveryCause::WriteFailedAfterProgress;
  return AppError::partially_delivered(failure.accepted_bytes, cause,
                                       AppError::Io{failure.error.message});
}

std::expected<uint64_t, AppError> deliver_terminal_input(ProcessInstanceHandle& handle,
                                                         uint64_t expected_run_epoch,
                                                         PtyInputSubmission submission) {
  std::shared_ptr<PtyWriterHandle> writer;
  int64_t process_id = 0;
  {
    auto instance = handle->lock();
    if (!instance) return std::unexpected(poisoned_instance());
    process_id = (*instance)->process_id;
    if ((*instance)->run_epoch != expected_run_epoch) {
      return std::unexpected(AppError::TerminalRunEpochMismatch{
          fmt::format("{}", process_id), expected_run_epoch, (*instance)->run_epoch});
    }
    writer = (*instance)->current_writer();
  }
  if (!writer || !writer->writer) return std::unexpected(no_pty());
  const uint64_t length = submission.payload.size();
  auto outcome = submit_pty_input_write(*writer, std::move(submission));
  if (!outcome)
    return std::unexpected(input_write_error(process_id, expected_run_epoch, outcome.error()));
  return length;
}

}  // namespace plax
