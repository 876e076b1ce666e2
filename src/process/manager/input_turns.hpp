#pragma once

// Input turns of a run: automated writers without an operation of their own wait in line
// behind each other, and a person's keystrokes overtake every one of them.

#include <expected>
#include <optional>

#include "error.hpp"
#include "process/pty/input_admission/pty_writer_handle.hpp"

namespace plax {

/// The longest a writer waits for its turn.
inline constexpr std::chrono::seconds kInputTurnWait{10};

/// Waits in line until no turn is held, no operation is current, no composition is open
/// and this writer is first; at most 10 s or until `deadline` when that is earlier.
/// Refused with `AgentInputDeferred` "interaction" when a person's input overtook the line,
/// "input_in_flight" when the wait ran out. A granted turn is ended with
/// `end_owned_input_turn`.
std::expected<void, AppError> wait_for_input_turn(PtyWriterHandle& handle,
                                                  std::optional<PtyInstant> deadline);

/// Takes a turn for a person's input at once: an open composition is ended, the current
/// automated operation is finished, waiting writers are told to give up, and a write of a
/// finished operation that blocks the writer is cancelled.
void begin_preempting_input(PtyWriterHandle& handle);

void end_owned_input_turn(PtyWriterHandle& handle);

/// Ends a held turn when it goes out of scope.
class OwnedInputTurn {
 public:
  OwnedInputTurn() = default;
  explicit OwnedInputTurn(PtyWriterHandle& handle) : handle_(&handle) {}
  OwnedInputTurn(const OwnedInputTurn&) = delete;
  OwnedInputTurn& operator=(const OwnedInputTurn&) = delete;
  ~OwnedInputTurn() {
    if (handle_ != nullptr) end_owned_input_turn(*handle_);
  }

 private:
  PtyWriterHandle* handle_ = nullptr;
};

}  // namespace plax
