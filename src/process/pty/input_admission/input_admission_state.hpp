#pragma once

// What decides, per run, whether input may be written now: human composition, human
// activity and the one automated input admitted at a time. A run's writer handle holds
// it beside the writer.

#include <cstdint>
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

struct InputAdmissionFields {
  std::optional<HumanComposition> composing;
  /// Human activity in progress; either non-zero holds automated input back.
  uint64_t human_activity = 0;
  uint32_t human_activity_flags = 0;
  /// The token of the automated input admitted now.
  std::shared_ptr<PtyCancellationToken> automated_in_flight;
  uint64_t generation = 0;
  /// An earlier delivery was cut off: automated input waits until this is cleared.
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
