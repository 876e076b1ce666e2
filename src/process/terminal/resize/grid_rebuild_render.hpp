#pragma once

// Moving screens between the grid and a VT100 screen model: the grid written out as escape
// sequences that redraw it in a model, and a model's screens read back into grid screens.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "process/terminal/grid/terminal_grid.hpp"
#include "vt/screen_model.hpp"

namespace plax::terminal {

/// The screen's scroll-back lines, oldest first, then its screen rows, as text lines with
/// their styles and soft wraps, ending with the cursor in place: fed to a screen model of
/// the screen's size they land in its scroll-back and on its screen. None when the screen
/// has no scroll-back.
std::optional<std::string> render_lines_as_escape_sequences(const ScreenGrid& screen);

/// The screen's rows, tab stops, saved cursor, modes, cursor and pen as escape sequences
/// that redraw it in a screen model `cols` wide.
std::string render_screen_as_escape_sequences(const ScreenGrid& screen, std::uint16_t cols,
                                              const std::vector<std::uint8_t>& tab_stops);

/// The active screen with the terminal width and tab stops.
std::string render_active_screen_as_escape_sequences(const TerminalGrid& grid);

/// The grid's primary scroll-back (as lines), visible screen and modes; with an alternate
/// screen, the primary screen first and then the switch to the alternate one (ESC [ ? 47 h)
/// and its content.
std::string render_grid_as_escape_sequences(const TerminalGrid& grid);

/// A screen built from the model's active screen: rows, cells, cursor, scroll region, pen,
/// modes and, for the primary screen, the model's scroll-back. It is marked as coming from
/// a screen model (no continuation value to place a cursor by).
ScreenGrid screen_grid_from_parser_screen(const vt::ScreenModel& model);

/// Replaces the grid's screens by the model's: its primary screen and, while the model
/// shows its alternate screen, an alternate screen; default tab stops for its width.
void load_grid_from_parser_screen(TerminalGrid& grid, const vt::ScreenModel& model);

}  // namespace plax::terminal
