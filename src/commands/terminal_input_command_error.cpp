#include "commands/terminal_input_command_error.hpp"

#include "process/manager/input_delivery_errors.hpp"

namespace plax::commands {

TerminalInputCommandError terminal_input_command_error(const AppError& error) {
  using E = AppError;
  using Kind = TerminalInputCommandError::Kind;
  auto structured = [](Kind kind, TerminalCommandError record) {
    return TerminalInputCommandError{kind, {}, std::move(record)};
  };
  if (const auto* e = error.get_if<E::TerminalRunEpochMismatch>()) {
    return structured(Kind::RunEpochMismatch,
                      run_epoch_mismatch_error(terminal_id_number(e->terminal_id),
                                               e->expected_run_epoch, e->actual_run_epoch));
  }
  if (const auto* e = error.get_if<E::TerminalInputQueueFull>()) {
    return structured(Kind::QueueFull, input_queue_full_error(terminal_id_number(e->terminal_id),
                                                              e->run_epoch, e->request_bytes));
  }
  if (const auto* e = error.get_if<E::TerminalInputDeadlineExceeded>()) {
    return structured(Kind::DeadlineExceeded,
                      input_deadline_exceeded_error(terminal_id_number(e->terminal_id),
                                                    e->run_epoch, e->delivery_may_have_occurred));
  }
  if (const auto* e = error.get_if<E::TerminalInputRunClosed>()) {
    return structured(Kind::RunClosed,
                      input_run_closed_error(terminal_id_number(e->terminal_id), e->run_epoch));
  }
  if (const auto* e = error.get_if<E::TerminalInputRunUnhealthy>()) {
    return structured(Kind::RunUnhealthy,
                      input_run_unhealthy_error(terminal_id_number(e->terminal_id), e->run_epoch));
  }
  if (const auto* e = error.get_if<E::InputDeliveredBookkeepingIndeterminate>()) {
    return structured(Kind::DeliveredBookkeepingIndeterminate,
                      bookkeeping_indeterminate_details(e->condition));
  }
  if (const auto* e = error.get_if<E::InputPartiallyDelivered>()) {
    return structured(Kind::PartiallyDelivered, partial_delivery_record(*e));
  }
  if (const auto* e = error.get_if<E::TerminalHumanOperationRejected>()) {
    return structured(Kind::OperationRejected,
                      input_operation_rejected_error(e->condition, e->delivered_bytes_at_least,
                                                     e->delivery_indeterminate));
  }
  return TerminalInputCommandError{Kind::Message, error.display(), {}};
}

}  // namespace plax::commands
