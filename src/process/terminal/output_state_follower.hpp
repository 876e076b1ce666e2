#pragma once

// State that a higher layer keeps beside a process's terminal model and that must follow it:
// it sees every chunk of output the process's feed puts into the grid and hears of every
// resize and clear. The grid holds it among its extensions, and a resize that replaces the
// grid hands it on to the new one, so it lives as long as the process's output state.

#include <cstdint>
#include <memory>
#include <span>

#include "process/terminal/grid/process_output_state.hpp"

namespace plax::terminal {

/// What happened to the whole terminal model.
enum class TerminalRebuild : std::uint8_t { resized, cleared };

class OutputStateFollower {
 public:
  virtual ~OutputStateFollower() = default;
  /// A chunk went into the grid; the state has already counted it. Output lock held.
  virtual void output_fed(ProcessOutputState& state, std::span<const std::uint8_t> bytes) = 0;
  /// The terminal was resized (to the state's new size) or cleared. Output lock held.
  virtual void terminal_rebuilt(ProcessOutputState& state, TerminalRebuild rebuild) = 0;
};

/// The state's follower; null when none was set.
OutputStateFollower* output_state_follower(ProcessOutputState& state) noexcept;

/// Makes `follower` the state's one follower, replacing an earlier one.
OutputStateFollower& set_output_state_follower(ProcessOutputState& state,
                                               std::unique_ptr<OutputStateFollower> follower);

/// Hands a chunk the feed put into the grid to the follower, when there is one.
void notify_output_fed(ProcessOutputState& state, std::span<const std::uint8_t> bytes);

/// Tells the follower, when there is one, of a resize or clear.
void notify_terminal_rebuilt(ProcessOutputState& state, TerminalRebuild rebuild);

/// Moves the follower from a grid to the grid that replaces it.
void carry_output_state_follower(TerminalGrid& from, TerminalGrid& to);

}  // namespace plax::terminal
