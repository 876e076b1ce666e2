#pragma once

// What decides, per run, whether input may be written now: human composition, human
// activity and the one automated input admitted at a time. A run's writer handle holds
// it beside the writer.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "common/poison_mutex.hpp"
#include "process/pty/pty_writer/pty_cancellation_token.hpp"
#include "process/pty/pty_writer/pty_write_outcome.hpp"

namespace plax {

/// A human composition still pending in the terminal.
struct HumanComposition {
  std::string buffer;
  PtyInstant deadline;
  std::shared_ptr<PtyCancellationToken> token;
  /// Whether ending it (by expiry or by force) leaves the program's input uncertain.
  bool end_leaves_input_uncertain = false;
};

/// A writer waiting in line for its input turn; read and written under the admission lock.
struct InputTurnTicket {
  /// Set when a person's input overtook the queued writers.
  bool cancelled = false;
};

struct InputAdmissionFields {
  /// The pending delivery record: a human composition still open in the terminal.
  std::optional<HumanComposition> composing;
  /// Writers waiting for a turn, first in line at the front.
  std::deque<std::shared_ptr<InputTurnTicket>> waiters;
  /// Turns held now (queued automated writers that were admitted, and human writes).
  uint64_t in_flight_turns = 0;
  /// The token of the automated input operation that is current.
  std::shared_ptr<PtyCancellationToken> automated_in_flight;
  /// Advanced by one each time a person's submitting write completes.
  uint64_t submit_sequence = 0;
  /// An automated operation ended with bytes no later submit confirmed: automated input
  /// waits until a person presses Enter or the process restarts.
  bool uncertain_input = false;
};

class InputAdmissionState {
 public:
  /// The state is usable even after a holder failed: every change here is one assignment.
  PoisonMutex<InputAdmissionFields>::Guard lock() { return fields_.lock_ignoring_poison(); }

 private:
  PoisonMutex<InputAdmissionFields> fields_;
};

/// Ends `fields`' composition (there must be one), with the admission lock held.
void end_composition_locked(InputAdmissionFields& fields);

/// Ends a pending human composition: its token is cancelled and, when its end leaves the
/// input uncertain, automated input is paused. Every close of a writer calls it first.
void end_human_composition(InputAdmissionState& state);

}  // namespace plax
