#pragma once

#include <expected>
#include <string_view>

#include "common/poison_mutex.hpp"
#include "process/terminal/publication/terminal_history.hpp"
#include "process/terminal_patch_stream/patch_stream_state.hpp"

// A viewer's entry in its terminal's stream around attach and detach: retiring it, and
// checking that the history line a new viewer's picture is anchored to is still held.

namespace plax::terminal {

/// Removes the attach id's entry from the stream's viewer table. When the table is left
/// empty, detached buffering restarts at the open synchronized-output block's start (or
/// stays unset when none is open).
void remove_viewer_cursor(TerminalPatchStream& stream, std::string_view attach_id);

/// remove_viewer_cursor under the patch-stream lock; a poisoned lock leaves the entry.
void retire_terminal_attach_scope(TerminalPatchStreamLock& stream, std::string_view attach_id);

/// Whether the history still holds the line the picture is anchored to (always true on the
/// alternate screen, which has no history under it). The anchor is the newest line id plus
/// one, the bound a history read ends before.
std::expected<bool, LockPoisoned> history_anchor_is_retained(const TerminalScreenState& screen,
                                                             TerminalHistoryLock& history);

}  // namespace plax::terminal
