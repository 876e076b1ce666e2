#pragma once

#include <chrono>
#include <optional>

#include "process/terminal/publication/patch_stream.hpp"

namespace plax::terminal {

/// How long a held frame or a detached stream waits before a synchronized-output
/// block is finalised anyway.
inline constexpr std::chrono::seconds kSyncOutputStallLimit{2};

/// Hands a frame to the patch stream (its lock held by the caller). While the frame
/// says a synchronized-output block is open it is held back, unless the stream already
/// recorded its key, nobody has watched for 2 s, or the held frame is 2 s old and this
/// one shows no change since; a block opened without a base, or across a new run or
/// history generation, first resets viewers to a blank frame of the right size.
TerminalPatchOutcome submit_frame_to_patch_stream(TerminalPatchStreamState& stream,
                                                  TerminalDocumentHeader header, bool force,
                                                  std::optional<HistoryDelta> history_delta,
                                                  StreamInstant now);

/// A blank frame of the header's size and identity: empty rows, cursor home, modes off
/// except cursor visibility, no anchor and no title.
TerminalDocumentHeader blank_frame_for_header(const TerminalDocumentHeader& header);

/// Whole seconds from `since` to `now` (0 when `now` is earlier).
std::int64_t whole_seconds_between(StreamInstant since, StreamInstant now) noexcept;

/// Starts the stream over after the history was renumbered: viewers get a forced
/// snapshot; without viewers the frame simply becomes the new base.
TerminalPatchOutcome invalidate_frontiers_on_history_rebase(
    TerminalPatchStreamState& stream, TerminalDocumentHeader header, bool force,
    std::optional<HistoryDelta> history_delta, StreamInstant now);

}  // namespace plax::terminal
