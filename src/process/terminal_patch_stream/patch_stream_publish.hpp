#pragma once

#include <expected>

#include "common/poison_mutex.hpp"
#include "process/terminal_patch_stream/history_change.hpp"
#include "process/terminal_patch_stream/patch_stream_state.hpp"

namespace plax::terminal {

/// Publishes a picture into the stream: the first picture (or one that breaks the
/// sequence, changes size, run or terminal, or is forced) becomes the new baseline and
/// lists every synced viewer for a snapshot; an unchanged picture yields nothing; any
/// other is diffed against the baseline into one recorded patch, its history change is
/// recorded, and every synced viewer gets the patches and deltas it still lacks.
PatchStreamUpdate publish_screen_state(TerminalPatchStream& stream, TerminalScreenState screen,
                                       bool force, TerminalHistoryChange change);

/// The output pump's publication after one output batch, under the patch-stream lock.
/// When the stream's baseline already was this very picture (same run epoch, history
/// generation and screen seq), the viewer frontier moves to it.
std::expected<PatchStreamUpdate, LockPoisoned> publish_output_batch(TerminalPatchStreamLock& stream,
                                                                    TerminalScreenState screen,
                                                                    TerminalHistoryChange change);

}  // namespace plax::terminal
