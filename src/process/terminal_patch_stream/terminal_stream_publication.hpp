#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "process/terminal/grid/process_output_state.hpp"
#include "process/terminal/publication/terminal_history.hpp"
#include "process/terminal_patch_stream/history_change.hpp"
#include "process/terminal_patch_stream/patch_stream_state.hpp"

// Publishing what a terminal's grid holds into its patch stream: the history first, then
// the screen through the fast path or, when that declines, through the synchronized-output
// boundary into the general publication.

namespace plax::terminal {

/// How long a synchronized-output block may hold a picture back while nobody watches.
inline constexpr std::chrono::seconds kDetachedSyncOutputLimit{2};

/// How long a picture may stay held back while viewers watch before an idle pass shows it.
inline constexpr std::chrono::seconds kStaleBufferedScreenAge{2};

/// The collector's idle pass: a picture held back for at least two seconds while a viewer
/// is attached is published as it stands (modes included), so that viewers are not left
/// on an old picture by a synchronized-output block that never closes. When the last
/// published picture already was this very position, the viewer frontier moves to it.
PatchStreamUpdate publish_stale_buffered_screen(
    TerminalPatchStream& stream,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

/// The three shared parts of one process's terminal that publication works on.
struct TerminalStreamParts {
  std::int64_t process_id = 0;
  std::shared_ptr<ProcessOutputLock> output;
  std::shared_ptr<TerminalHistoryLock> history;
  std::shared_ptr<TerminalPatchStreamLock> stream;

  /// The terminal id the stream and its records carry: the process id in decimal.
  std::string terminal_id() const { return std::to_string(process_id); }
};

/// The synchronized-output boundary: while the picture's synchronized output is on it is
/// held back as the stream's buffered screen, its history change folded into the pending
/// one, unless nobody has watched for 2 s; otherwise (and always when the mode is off) it
/// is published, forced when asked or when a snapshot is pending.
PatchStreamUpdate force_finalize_detached_sync_output(
    TerminalPatchStream& stream, TerminalScreenState screen, bool force,
    TerminalHistoryChange change,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

/// With no viewer attached: the next publication must be a snapshot, the detachment clock
/// starts (once), and the rings and the pending history change are dropped.
void begin_detached_buffering(TerminalPatchStream& stream,
                              std::chrono::steady_clock::time_point now);

/// Whether nobody has watched the stream (which has a baseline) for two whole seconds.
bool detached_buffering_overdue(const TerminalPatchStream& stream,
                                std::chrono::steady_clock::time_point now);

/// The grid's publication after output: brings the history up to date and publishes the
/// screen. While no viewer is attached the history still follows, but a picture is taken
/// at most every two seconds. A poisoned lock is logged and contributes nothing.
PatchStreamUpdate publish_terminal_changes(const TerminalStreamParts& parts,
                                           std::chrono::steady_clock::time_point now);
PatchStreamUpdate publish_terminal_changes(const TerminalStreamParts& parts);

}  // namespace plax::terminal
