#pragma once

// The parity model of a process's terminal: an independent screen model kept in the same
// state as the grid, so that a checkpoint can check the grid against it. It follows the
// process's output state from its first checkpoint on (a resize that replaces the grid keeps
// it): the feed hands it every chunk, a clear leaves it empty, and after a resize, or once it
// stopped following, it is rebuilt before its next use.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "process/instance/output_screen_rebuild.hpp"
#include "process/terminal/grid/process_output_state.hpp"
#include "process/terminal/output_state_follower.hpp"

namespace plax::terminal {

/// What a checkpoint keeps beside the grid between checkpoints; it follows the output state.
struct CheckpointSlot final : OutputStateFollower {
  void output_fed(ProcessOutputState& state, std::span<const std::uint8_t> bytes) override;
  void terminal_rebuilt(ProcessOutputState& state, TerminalRebuild rebuild) override;

  /// The parity model with its scanner and mode flags; absent until first built.
  std::optional<ScreenModelRebuild> parity;
  /// Set when the parity model stopped following the output.
  bool parity_stale = true;
  /// The output byte count the parity model has taken in.
  std::uint64_t parity_output_bytes = 0;

  /// Counts every resize and clear of the terminal.
  std::uint64_t rebuild_generation = 0;
  /// The size and clear count the generation last saw, to notice a rebuild not announced.
  std::uint16_t seen_rows = 0;
  std::uint16_t seen_cols = 0;
  std::uint64_t seen_reset_count = 0;

  /// Kept by the owner of the screen switch; a checkpoint uses them when present.
  std::optional<std::string> cached_history_text;
  std::optional<std::string> cached_primary_replay;
  bool primary_replay_unavailable = false;
};

/// The checkpoint slot of the state, made on first use (and from then on the state's
/// follower). A new slot starts at a rebuild generation no earlier slot of this program used,
/// so that a new output state never repeats a generation.
CheckpointSlot& checkpoint_slot(ProcessOutputState& state);

/// The rebuild generation, first advanced when the terminal size or its clear count changed
/// since the last look.
std::uint64_t rebuild_generation(ProcessOutputState& state);

/// A resize or clear of the terminal: the generation advances and the parity model is stale.
void note_terminal_rebuild(ProcessOutputState& state);

/// A clear of the terminal: the generation advances, the cached replays are dropped and the
/// parity model starts again empty at the terminal size, following the output from here.
void note_terminal_cleared(ProcessOutputState& state);

/// Feeds output that went into the grid to the parity model as well (a stale or absent model
/// is left for the next rebuild). The caller has already counted the bytes in the state.
void feed_parity_model(ProcessOutputState& state, std::span<const std::uint8_t> bytes);

/// The parity model stops following the output until its next rebuild.
void mark_parity_model_stale(ProcessOutputState& state);

/// Whether the parity model must be rebuilt before use: marked stale, absent, of another
/// size than the terminal, or behind the output fed since it was built.
bool parity_model_stale(ProcessOutputState& state);

/// Whether the retained raw output still reproduces the screen: replay is not disabled and
/// no byte before the replay base has been dropped.
bool retained_output_replays(const ProcessOutputState& state) noexcept;

/// Rebuilds the parity model when stale: from the retained raw output when it replays (and
/// from the grid's full replay when that rebuild diverged), else from the grid's full replay.
/// Returns the model.
ScreenModelRebuild& resync_parity_model(ProcessOutputState& state);

}  // namespace plax::terminal
