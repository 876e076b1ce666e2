#pragma once

#include <expected>
#include <string_view>

#include "process/terminal/grid/terminal_grid.hpp"
#include "process/terminal/publication/change_publication.hpp"

namespace plax::terminal {

/// Clears the scroll-back as a shell's "clear" does: the cursor's line moves to the top
/// of the primary screen with its text, every row below it is blanked with the pen and
/// the scroll-back is emptied, recording for publication that the history was cleared.
/// Acts on the primary screen also while the alternate screen is shown. The caller
/// holds the output lock and publishes afterwards.
void clear_grid_scrollback(TerminalGrid& grid);

/// Why a terminal's scroll-back could not be cleared.
enum class ScrollbackClearError : std::uint8_t { output_lock_poisoned };
std::string_view scrollback_clear_error_message(ScrollbackClearError error) noexcept;

/// The scroll-back clear a user asks for: clears under the output lock, counts the
/// cleared screen as a new picture, then publishes it to the viewers.
std::expected<TerminalPublication, ScrollbackClearError> clear_terminal_scrollback(
    std::string_view terminal_id, ProcessOutputLock& output, TerminalHistoryLock& history,
    PatchStreamLock& stream, StreamInstant now);

}  // namespace plax::terminal
