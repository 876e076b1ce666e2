#pragma once

// One automated input operation at a time per run: the guard a writer holds across the
// writes of one logical input (a message and its Enter), and its end.

#include <cstdint>
#include <expected>
#include <memory>

#include "process/pty/input_admission/pty_writer_handle.hpp"

namespace plax {

/// Why no automated input operation may begin now.
enum class InputOperationRefusal : uint8_t {
  /// A turn is held, writers wait in line, or a human composition is still open.
  InFlight = 1,
  /// Another automated operation is current.
  CurrentOperation = 2,
  /// An earlier automated delivery ended unsubmitted and nobody pressed Enter since.
  Uncertain = 3,
};

/// Held from `begin_input_operation` until `end_input_operation`.
struct InputOperationGuard {
  /// The turn state's submit sequence when the operation began.
  uint64_t submit_sequence = 0;
  std::shared_ptr<InputAdmissionState> state;
  /// Finished (cancelled) when the operation ends or a person's input overtakes it.
  std::shared_ptr<PtyCancellationToken> token;
  /// Set once bytes of the operation may have reached the terminal.
  bool delivered = false;
  /// May write over a blocked program and over uncertain input.
  bool override_flag = false;
  bool ended = false;
};

/// Begins an automated input operation. A composition whose deadline passed is ended first,
/// and with `override_flag` any composition (either may leave the input uncertain).
/// Afterwards the run's writer is nudged, so that a write blocked for a composition that
/// just ended is cancelled.
std::expected<InputOperationGuard, InputOperationRefusal> begin_input_operation(
    PtyWriterHandle& handle, bool override_flag, std::shared_ptr<const PtyCancellationToken> parent,
    PtyInstant now);

/// Ends the operation once: its token is finished; when it delivered bytes and no person's
/// submit followed since it began, the input is left uncertain; the current operation is
/// cleared when it is this one. Callers whose operation ended with its submitting Enter
/// clear `delivered` first.
void end_input_operation(InputOperationGuard& guard);

/// Whether the run's pause gate holds an automated message that was cut off and is not
/// `token`'s own.
bool is_automated_input_paused(PtyWriterHandle& handle, const PtyCancellationToken* token);

}  // namespace plax
