#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "process/terminal_patch_stream/patch_stream_state.hpp"

// Bringing viewers forward from the stream's rings of recent patches and history deltas.
// A viewer the rings cannot bring forward (a gap, entries trimmed away, another run or
// generation) is not an error: it is listed for a snapshot.

namespace plax::terminal {

/// Appends to the history ring, trimming it from the front to the retention limit.
void record_history_delta(TerminalPatchStream& stream, RecordedHistoryDelta delta);

/// Appends to the patch ring, trimming it from the front to the retention limit.
void record_frame_patch(TerminalPatchStream& stream, RecordedFramePatch patch);

/// A recorded patch addressed to one viewer; its row lists are shared, not copied.
FramePatch frame_patch_for_viewer(const TerminalPatchStream& stream, std::string_view attach_id,
                                  const RecordedFramePatch& recorded);

/// The patches from next screen seq `next` up to the current seq `current`: empty when
/// the viewer is already there, none when the ring cannot bridge the span.
std::optional<std::vector<FramePatch>> viewer_catch_up_patches(
    const TerminalPatchStream& stream, std::string_view attach_id, std::uint64_t next,
    std::uint64_t current, std::uint64_t run_epoch, std::uint64_t history_generation);

/// The history deltas for the same span; recorded empty changes advance without a delta.
std::optional<std::vector<TerminalHistoryDelta>> viewer_catch_up_history_deltas(
    const TerminalPatchStream& stream, std::string_view attach_id, std::uint64_t next,
    std::uint64_t current, std::uint64_t run_epoch, std::uint64_t history_generation);

/// Brings every synced viewer at or behind `screen_seq` forward into `update`, or lists
/// it for a snapshot and clears its synced state.
void deliver_to_viewers(TerminalPatchStream& stream, std::uint64_t run_epoch,
                        std::uint64_t history_generation, std::uint64_t screen_seq,
                        PatchStreamUpdate& update);

}  // namespace plax::terminal
