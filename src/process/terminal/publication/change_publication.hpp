#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "process/terminal/grid/process_output_state.hpp"
#include "process/terminal/publication/patch_stream.hpp"
#include "process/terminal/publication/terminal_document.hpp"
#include "process/terminal/publication/terminal_history.hpp"
#include "process/terminal/publication/terminal_history_update.hpp"

namespace plax::terminal {

/// How long frame work pauses after the last viewer left.
inline constexpr std::chrono::seconds kDetachedFrameInterval{2};

/// A lock that a publication found poisoned.
struct PublicationError {
  enum class Kind : std::uint8_t {
    output_lock_poisoned,
    history_lock_poisoned,
    patch_stream_lock_poisoned
  };
  Kind kind = Kind::output_lock_poisoned;
  /// Scroll-back lines given back to the grid instead of being lost with the history.
  std::uint64_t kept_lines = 0;

  std::string_view message() const noexcept;
  friend bool operator==(const PublicationError&, const PublicationError&) = default;
};

/// What a publication produced: the outcome for viewer delivery and any lock it found
/// poisoned. Publication itself never fails.
struct TerminalPublication {
  TerminalPatchOutcome outcome;
  std::vector<PublicationError> errors;
};

/// Moves the grid's accumulated changes into the terminal history and the patch
/// stream: scrolled-off lines into the history (also while nobody watches), and the
/// screen as an incremental patch while viewers follow, else as a frame through the
/// synchronized-output gate, at most every 2 s while no viewer is attached.
///
/// A poisoned history lock does not stop the frames: the drained lines go back to the
/// grid and the screen is published without history.
TerminalPublication publish_terminal_changes(std::string_view terminal_id,
                                             ProcessOutputLock& output,
                                             TerminalHistoryLock& history, PatchStreamLock& stream,
                                             StreamInstant now);
TerminalPublication publish_terminal_changes(std::string_view terminal_id,
                                             ProcessOutputLock& output,
                                             TerminalHistoryLock& history, PatchStreamLock& stream);

/// What the fast route reads of the grid under the output lock.
struct GridFrameState {
  GridHistoryUpdate update;
  std::uint64_t run_epoch = 0;
  TerminalHistoryLock& history;
  PatchStreamLock& stream;
  std::string_view terminal_id;
  ScreenFrameFields fields;
};

/// Result of the fast route.
struct GridUpdateResult {
  enum class Kind : std::uint8_t { published, deferred, error };
  Kind kind = Kind::published;
  TerminalPatchOutcome outcome;
  /// Deferred: the update handed back whole. Otherwise: an update that could not be
  /// stored, for the caller to give back to the grid.
  std::optional<GridHistoryUpdate> update;
  /// Poisoned locks met on the way.
  std::vector<PublicationError> errors;
};

/// The fast route, called with the output lock held: appends the update to the history
/// and publishes the cached rendered rows (only the dirty ones when the set is given)
/// as a patch, or as a frame through the gate when the stream cannot follow
/// incrementally. Deferred while synchronized output is on or when the history must
/// be brought in line with the grid by a full document.
GridUpdateResult publish_grid_update(GridFrameState frame, std::span<const RenderedRow> rows,
                                     const RowBitSet* dirty_rows, StreamInstant now);

/// Whether nobody has watched the stream (which has a base) for at least 2 s.
bool stream_detached_long_enough(const TerminalPatchStreamState& stream, StreamInstant now);

/// With no viewer attached: frames were missed, the detachment clock starts (once), and
/// what was queued or retained for viewers is dropped.
void mark_stream_detached(TerminalPatchStreamState& stream, StreamInstant now);

}  // namespace plax::terminal
