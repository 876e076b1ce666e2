#pragma once

#include <nlohmann/json.hpp>

#include "process/terminal_patch_stream/patch_stream_state.hpp"
#include "process/terminal_patch_stream/terminal_stream_publication.hpp"

// Publications outside the output rhythm: the final picture of an ended run, and bringing
// the stream up to date around a clear, a resize or a restart.

namespace plax::terminal {

/// Appends the second update's patches, deltas and resync ids to the first's; when the
/// second published a picture, its run epoch and screen seq replace the first's.
void merge_patch_stream_updates(PatchStreamUpdate& first, PatchStreamUpdate second);

/// One publication of what the grid holds now.
PatchStreamUpdate sync_terminal_patch_stream_from_current_output(const TerminalStreamParts& parts);

/// Brings the stream to its final state when the run ended: publishes what the grid still
/// holds, promotes a picture held back by a synchronized-output block (every synced viewer
/// then needs a snapshot), resets the terminal's modes for the ended program and publishes
/// that too when it changed anything. `stage_extra` only goes into diagnostics.
PatchStreamUpdate finalize_terminal_patch_stream_for_exit(
    const TerminalStreamParts& parts, const nlohmann::ordered_json& stage_extra);

}  // namespace plax::terminal
