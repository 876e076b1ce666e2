#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/poison_mutex.hpp"
#include "process/terminal/publication/patch_stream_records.hpp"
#include "process/terminal_patch_stream/history_change.hpp"
#include "process/terminal_patch_stream/screen_state.hpp"

// The per-terminal state of the patch stream. Every operation on it runs with the
// process's patch-stream lock held; rows and run lists inside are shared and immutable,
// so patches taken out of the lock may be sent and released on other threads.

namespace plax::terminal {

/// Entries each ring keeps; catch-up beyond them falls back to a snapshot.
inline constexpr std::size_t kPatchStreamRetentionLimit = 256;

/// Where one viewer stands. A next screen seq means the viewer follows the stream and
/// holds every picture up to next - 1; none means it must take a snapshot first.
struct ViewerCursor {
  std::optional<std::uint64_t> next_screen_seq;

  bool synced() const noexcept { return next_screen_seq.has_value(); }
};

/// A frame patch recorded for viewers that are some steps behind.
struct RecordedFramePatch {
  std::vector<FrameOp> ops;
  std::uint64_t run_epoch = 0;
  std::uint64_t history_generation = 0;
  std::uint64_t from_screen_seq = 0;
  std::uint64_t to_screen_seq = 0;
};

/// The run epoch, history generation and screen seq the viewers were brought to.
struct ViewerFrontier {
  std::uint64_t run_epoch = 0;
  std::uint64_t history_generation = 0;
  std::uint64_t screen_seq = 0;

  friend bool operator==(const ViewerFrontier&, const ViewerFrontier&) = default;
};

/// The stream of one terminal.
struct TerminalPatchStream {
  std::optional<ViewerFrontier> viewer_frontier;
  /// The last published picture, its fingerprints filled in; the next one is diffed
  /// against it.
  std::optional<TerminalScreenState> baseline;
  /// A picture held back while a synchronized-output block is open.
  std::optional<TerminalScreenState> buffered_screen;
  /// A history change not yet recorded against a screen-sequence step.
  std::optional<TerminalHistoryChange> pending_history_change;
  std::string terminal_id;
  std::deque<RecordedFramePatch> recent_patches;
  std::deque<RecordedHistoryDelta> recent_history_deltas;
  std::optional<std::chrono::steady_clock::time_point> synchronized_output_began;
  std::optional<std::chrono::steady_clock::time_point> detached_buffering_began;
  std::unordered_map<std::string, ViewerCursor> viewers;
  std::size_t retention_limit = kPatchStreamRetentionLimit;
  bool force_reset_on_next_publish = false;
  bool force_snapshot_pending = false;
};

/// What one publication produced for viewer delivery.
struct PatchStreamUpdate {
  /// Both present when the picture was taken (first publish, reset or diff).
  std::optional<std::uint64_t> published_run_epoch;
  std::optional<std::uint64_t> published_screen_seq;
  std::vector<FramePatch> frame_patches;
  std::vector<TerminalHistoryDelta> history_deltas;
  /// Viewers that must be brought back with a snapshot.
  std::vector<std::string> resync;

  bool empty() const noexcept {
    return !published_screen_seq && frame_patches.empty() && history_deltas.empty() &&
           resync.empty();
  }
};

/// The process's patch-stream lock around its stream.
using TerminalPatchStreamLock = PoisonMutex<TerminalPatchStream>;

/// A stream with nothing published, no viewers and empty rings.
std::shared_ptr<TerminalPatchStreamLock> create_terminal_patch_stream(std::string terminal_id);

/// The attach path's entry for a viewer: following from `next_screen_seq`, or waiting for
/// a snapshot when none is given.
void set_viewer_cursor(TerminalPatchStream& stream, std::string attach_id,
                       std::optional<std::uint64_t> next_screen_seq);

/// Every synced viewer loses its synced state; their attach ids are returned.
std::vector<std::string> take_viewers_needing_resync(TerminalPatchStream& stream);

}  // namespace plax::terminal
