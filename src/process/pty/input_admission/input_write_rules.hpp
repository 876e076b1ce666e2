#pragma once

// The rules every input write of a run follows on the writer's owner thread: automated
// input stops behind a message that was cut off, a cut-off message is remembered, and a
// cancelled bracketed paste gets its closing marker so the program leaves paste mode.

#include <memory>

#include "process/pty/pty_writer/pty_writer.hpp"

namespace plax {

/// The text of the interlock's refusal.
inline constexpr std::string_view kInterruptedMessagePending =
    "An interrupted message may remain in the terminal's prompt; automated input is paused "
    "until someone presses Enter in that terminal or the process restarts";

/// Whether an automated message was cut off and cancelled, so that automated input other
/// than that message's own continuation must wait.
bool interrupted_message_pending(PtyWriter& writer, const PtyCancellationToken* token);

/// The rules for the writes of one writer.
class InputWriteRules final : public PtyInputWriteRules {
 public:
  explicit InputWriteRules(std::weak_ptr<PtyWriter> writer) : writer_(std::move(writer)) {}
  std::pair<PtyWriteOutcome, bool> run(const PtyInputWrite& write, PtyInputStream& input) override;

 private:
  std::weak_ptr<PtyWriter> writer_;
};

}  // namespace plax
