#include "process/pty/input_admission/input_operation_guard.hpp"

#include "process/pty/input_admission/input_write_rules.hpp"

namespace plax {
namespace {

std::expected<InputOperationGuard, InputOperationRefusal> begin_locked(
    const std::shared_ptr<InputAdmissionState>& state, bool override_flag,
    std::shared_ptr<const PtyCancellationToken> parent, PtyInstant now) {
  auto fields = state->lock();
  if (fields->composing && (override_flag || now >= fields->composing->deadline)) {
    end_composition_locked(*fields);
  }
  if (fields->composing || fields->in_flight_turns != 0 || !fields->waiters.empty()) {
    return std::unexpected(InputOperationRefusal::InFlight);
  }
  if (fields->automated_in_flight) return std::unexpected(InputOperationRefusal::CurrentOperation);
  if (fields->uncertain_input && !override_flag) {
    return std::unexpected(InputOperationRefusal::Uncertain);
  }
  auto token = PtyCancellationToken::make(false, std::move(parent));
  fields->automated_in_flight = token;
  return InputOperationGuard{fields->submit_sequence, state, std::move(token), false,
                             override_flag,           false};
}

}  // namespace

std::expected<InputOperationGuard, InputOperationRefusal> begin_input_operation(
    PtyWriterHandle& handle, bool override_flag, std::shared_ptr<const PtyCancellationToken> parent,
    PtyInstant now) {
  auto result = begin_locked(handle.admission, override_flag, std::move(parent), now);
  if (handle.writer) handle.writer->nudge_if_cancelled();
  return result;
}

void end_input_operation(InputOperationGuard& guard) {
  if (guard.ended || !guard.state) return;
  guard.ended = true;
  auto fields = guard.state->lock();
  if (guard.token) guard.token->cancel();
  if (guard.delivered && fields->submit_sequence == guard.submit_sequence) {
    fields->uncertain_input = true;
  }
  if (fields->automated_in_flight == guard.token) fields->automated_in_flight.reset();
}

bool is_automated_input_paused(PtyWriterHandle& handle, const PtyCancellationToken* token) {
  return handle.writer && interrupted_message_pending(*handle.writer, token);
}

}  // namespace plax
