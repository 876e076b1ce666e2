#include "process/pty/input_admission/automated_input_reservation.hpp"

namespace plax {
namespace {

std::expected<AutomatedInputReservation, AutomatedInputRefusal> reserve_locked(
    const std::shared_ptr<InputAdmissionState>& state, bool force,
    std::shared_ptr<const PtyCancellationToken> parent, PtyInstant now) {
  auto fields = state->lock();
  if (fields->composing && (force || now >= fields->composing->deadline)) {
    end_composition_locked(*fields);
  }
  if (fields->composing || fields->human_activity != 0 || fields->human_activity_flags != 0) {
    return std::unexpected(AutomatedInputRefusal::HumanActive);
  }
  if (fields->automated_in_flight) return std::unexpected(AutomatedInputRefusal::InFlight);
  if (fields->uncertain_input && !force) return std::unexpected(AutomatedInputRefusal::Uncertain);

  auto token = PtyCancellationToken::make(false, std::move(parent));
  fields->automated_in_flight = token;
  return AutomatedInputReservation{fields->generation, state, std::move(token), false, force};
}

}  // namespace

std::expected<AutomatedInputReservation, AutomatedInputRefusal> reserve_automated_input(
    PtyWriterHandle& handle, bool force, std::shared_ptr<const PtyCancellationToken> parent,
    PtyInstant now) {
  auto result = reserve_locked(handle.admission, force, std::move(parent), now);
  if (handle.writer) handle.writer->nudge_if_cancelled();
  return result;
}

void end_input_operation(AutomatedInputReservation& reservation) {
  if (reservation.finished || !reservation.state) return;
  reservation.finished = true;
  auto fields = reservation.state->lock();
  if (fields->automated_in_flight == reservation.token) fields->automated_in_flight.reset();
}

}  // namespace plax
