#pragma once

#include "process/terminal_patch_stream/history_change.hpp"
#include "process/terminal_patch_stream/patch_stream_state.hpp"

namespace plax::terminal {

/// What a history rebase left: the publication for the viewers and the stream's picture.
struct HistoryRebaseResult {
  PatchStreamUpdate update;
  TerminalScreenState picture;
};

/// Starts the stream over after the grid renumbered its history. With viewers attached
/// the picture is published forced (every synced viewer is listed for a snapshot);
/// without, the baseline, rings and everything held are dropped first so that no old
/// screen seq can be resumed, and the picture is published as a first one.
HistoryRebaseResult invalidate_frontiers_on_history_rebase(TerminalPatchStream& stream,
                                                           TerminalScreenState screen, bool force,
                                                           TerminalHistoryChange change);

}  // namespace plax::terminal
