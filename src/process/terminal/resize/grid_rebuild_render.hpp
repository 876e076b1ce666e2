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

/// A complete primary screen from the model's primary screen: its scroll-back as history,
/// oldest first, then its rows, with cursor, pen and modes.
ScreenGrid build_primary_screen_from_model(const vt::ScreenModel& model);

/// Row `row` of the model's active screen as a grid row of `width` cells (at least 1); a
/// row the model does not have is blank.
GridRow convert_screen_model_row(const vt::ScreenModel& model, std::uint16_t row,
                                 std::uint16_t width);

/// Copies the settings a screen model does not keep (keyboard protocol flags and stack,
/// modifyOtherKeys, alternate scroll, reverse wraparound, synchronized output, mouse shift
/// capture) from the screen being replaced to the one loaded from a model.
void carry_unmodelled_settings(const ScreenGrid& from, ScreenGrid& to);

/// Loads the grid's active screen from the model's. While the model shows its alternate
/// screen only the grid's alternate screen is replaced (one entered with mode 1049 when the
/// grid had none); otherwise the primary screen is, with the model's scroll-back, and the
/// grid is left without an alternate screen. The grid takes the model's size; its tab
/// stops are kept, cut or extended with the default stops; nothing counts as last printed.
void load_grid_from_parser_screen(TerminalGrid& grid, const vt::ScreenModel& model);

}  // namespace plax::terminal
