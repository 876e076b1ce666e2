#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal::testing {

/// The screen as text with a header line (size, cursor, screen, scroll-back length) and,
/// when any is set, a line naming the non-default modes. A cell that was never written
/// (no content) shows as ".", a wide character's spacer shows nothing, and a wrapped row
/// ends in "+".
std::string dump_screen(const TerminalGrid& grid);

/// The rows of a screen only (same cell markers as dump_screen), one per line.
std::string dump_rows(const ScreenGrid& screen);

/// The scroll-back lines as their plain text, one per line, "+" after wrapped lines.
std::string dump_history(const ScreenGrid& screen);

/// Prints text through print_code_point, decoding UTF-8; '\n' is a CR LF pair.
void type(TerminalGrid& grid, std::string_view utf8);

/// Checks every row counter and used_width against a recount; returns a description of
/// the first mismatch, or an empty string.
std::string check_row_invariants(const ScreenGrid& screen);

}  // namespace plax::terminal::testing
