#include "process/manager/input_delivery_errors.hpp"

#include <charconv>

#include <fmt/format.h>

namespace plax {
namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

AppError::PartialDeliveryCause progress_condition(const PtyWriteFailure& failure) {
  return failure.phase == PtyWritePhase::Flush
             ? AppError::PartialDeliveryCause::FlushFailedAfterProgress
             : AppError::PartialDeliveryCause::WriteFailedAfterProgress;
}

TerminalCommandError record(std::string_view code, std::string_view message,
                            nlohmann::json details) {
  return {std::string(code), std::string(message), std::move(details)};
}

}  // namespace

int64_t terminal_id_number(std::string_view terminal_id) {
  int64_t value = 0;
  const auto [end, error] =
      std::from_chars(terminal_id.data(), terminal_id.data() + terminal_id.size(), value);
  if (error != std::errc() || end != terminal_id.data() + terminal_id.size()) return 0;
  return value;
}

AppError map_pty_write_failure(int64_t process_id, uint64_t run_epoch, uint64_t request_length,
                               const PtyWriteFailure& failure,
                               std::optional<AppError::BookkeepingCondition> bookkeeping) {
  const std::string terminal_id = fmt::format("{}", process_id);
  auto partial = [&](uint64_t bytes) {
    // The error that stopped the write is the cause; a bookkeeping failure that came
    // with it is carried instead, as the record a caller can act on.
    AppError nested = bookkeeping
                          ? AppError(AppError::InputDeliveredBookkeepingIndeterminate{*bookkeeping})
                          : AppError(AppError::Other{
                                fmt::format("Failed to write to PTY: {}", failure.error.message)});
    return AppError::partially_delivered(bytes, progress_condition(failure), std::move(nested));
  };
  if (failure.accepted_bytes > 0) return partial(failure.accepted_bytes);
  switch (failure.kind) {
    case PtyWriteFailureKind::DeadlineExceeded:
      return AppError::TerminalInputDeadlineExceeded{failure.delivery_indeterminate, terminal_id,
                                                     run_epoch};
    case PtyWriteFailureKind::QueueFull:
      return AppError::TerminalInputQueueFull{terminal_id, run_epoch, request_length};
    default:
      break;
  }
  if (failure.delivery_indeterminate) return partial(0);
  switch (failure.kind) {
    case PtyWriteFailureKind::Cancelled:
      return AppError::AgentInputDeferred{"interaction"};
    case PtyWriteFailureKind::Retired:
      return AppError::TerminalInputRunClosed{terminal_id, run_epoch};
    case PtyWriteFailureKind::Unhealthy:
      return AppError::TerminalInputRunUnhealthy{terminal_id, run_epoch};
    default:
      return AppError::Other{fmt::format("Failed to write to PTY: {}", failure.error.message)};
  }
}

std::string partial_delivery_cause(const AppError::InputPartiallyDelivered& partial) {
  if (!partial.nested_error) return {};
  if (const auto* inner = partial.nested_error->get_if<AppError::InputPartiallyDelivered>()) {
    return partial_delivery_cause(*inner);
  }
  return partial.nested_error->display();
}

TerminalCommandError partial_delivery_record(const AppError::InputPartiallyDelivered& partial) {
  std::optional<TerminalCommandError> nested;
  if (partial.nested_error) {
    if (const auto* inner = partial.nested_error->get_if<AppError::InputPartiallyDelivered>()) {
      nested = partial_delivery_record(*inner);
    } else if (const auto* book =
                   partial.nested_error
                       ->get_if<AppError::InputDeliveredBookkeepingIndeterminate>()) {
      nested = bookkeeping_indeterminate_details(book->condition);
    }
  }
  return partial_delivery_details(partial.delivered_bytes_at_least, partial.cause,
                                  partial_delivery_cause(partial), nested);
}

AppError fold_later_segment_failure(AppError error, uint64_t delivered) {
  if (delivered == 0) return error;
  constexpr auto kLater = AppError::PartialDeliveryCause::LaterSegmentFailed;
  if (error.is<AppError::InputDeliveredBookkeepingIndeterminate>()) {
    return AppError::partially_delivered(saturating_add(delivered, 1), kLater, std::move(error));
  }
  if (const auto* partial = error.get_if<AppError::InputPartiallyDelivered>()) {
    const uint64_t total = saturating_add(delivered, partial->delivered_bytes_at_least);
    return AppError::partially_delivered(total, kLater, std::move(error));
  }
  return AppError::partially_delivered(delivered, kLater, std::move(error));
}

TerminalCommandError input_queue_full_error(int64_t terminal_id, uint64_t run_epoch,
                                            uint64_t request_bytes) {
  return record("input_queue_full", "PTY input queue is full",
                {{"terminalId", terminal_id},
                 {"runEpoch", run_epoch},
                 {"requestBytes", request_bytes},
                 {"delivered", false},
                 {"retrySafe", true}});
}

TerminalCommandError input_deadline_exceeded_error(int64_t terminal_id, uint64_t run_epoch,
                                                   bool delivery_may_have_occurred) {
  return record("input_deadline_exceeded", "PTY input delivery deadline exceeded",
                {{"terminalId", terminal_id},
                 {"runEpoch", run_epoch},
                 {"deliveryMayHaveOccurred", delivery_may_have_occurred},
                 {"delivered", delivery_may_have_occurred},
                 {"retrySafe", !delivery_may_have_occurred}});
}

TerminalCommandError input_run_closed_error(int64_t terminal_id, uint64_t run_epoch) {
  return record("input_run_closed", "PTY input run is closed",
                {{"terminalId", terminal_id},
                 {"runEpoch", run_epoch},
                 {"delivered", false},
                 {"retrySafe", false}});
}

TerminalCommandError input_run_unhealthy_error(int64_t terminal_id, uint64_t run_epoch) {
  return record("input_run_unhealthy",
                "PTY input run is unhealthy; restart this process before entering more input",
                {{"terminalId", terminal_id},
                 {"runEpoch", run_epoch},
                 {"delivered", false},
                 {"retrySafe", false}});
}

TerminalCommandError input_operation_rejected_error(std::string_view condition,
                                                    uint64_t delivered_bytes_at_least,
                                                    bool delivery_indeterminate) {
  return record("input_operation_rejected", "Human input operation is no longer available",
                {{"condition", condition},
                 {"deliveryScope", "logical_input_operation"},
                 {"deliveredBytesAtLeast", delivered_bytes_at_least},
                 {"deliveryIndeterminate", delivery_indeterminate},
                 {"delivered", delivered_bytes_at_least > 0},
                 {"retrySafe", delivered_bytes_at_least == 0 && !delivery_indeterminate}});
}

}  // namespace plax
