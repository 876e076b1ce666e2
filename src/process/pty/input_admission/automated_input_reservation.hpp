#pragma once

// The slot that admits one automated input at a time against human typing.

#include <cstdint>
#include <expected>
#include <memory>

#include "process/pty/input_admission/pty_writer_handle.hpp"

namespace plax {

/// Why no automated input may start now.
enum class AutomatedInputRefusal : uint8_t {
  /// A human composes or is active in the terminal.
  HumanActive = 1,
  /// Another automated input is in flight.
  InFlight = 2,
  /// An earlier delivery was cut off and nobody cleared it.
  Uncertain = 3,
};

/// Held from admission until the delivery ends it.
struct AutomatedInputReservation {
  uint64_t generation = 0;
  std::shared_ptr<InputAdmissionState> state;
  std::shared_ptr<PtyCancellationToken> token;
  bool finished = false;
  bool interaction = false;
};

/// Admits one automated input. An expired composition is ended first, and with `force`
/// any composition. Afterwards the run's writer is nudged, so that a write blocked for a
/// composition that just ended is cancelled.
std::expected<AutomatedInputReservation, AutomatedInputRefusal> reserve_automated_input(
    PtyWriterHandle& handle, bool force, std::shared_ptr<const PtyCancellationToken> parent,
    PtyInstant now);

/// Marks the reservation finished and frees the slot when it still holds this token.
void end_input_operation(AutomatedInputReservation& reservation);

}  // namespace plax
