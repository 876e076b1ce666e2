#pragma once

// A terminal grid written out as escape sequences that, fed to a fresh terminal of the same
// size, rebuild the same screen: text and styles, soft wraps, history, tab stops, scroll
// region, cursor, saved cursor, character sets and modes. Every function only appends.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal {

/// G0 and G1 designations (line drawing or ASCII) and whether G1 is shifted in.
struct CharsetState {
  bool g0_line_drawing = false;
  bool g1_line_drawing = false;
  bool g1_shifted_in = false;

  friend bool operator==(const CharsetState&, const CharsetState&) = default;
};

/// The shortest SGR change from `current` to `next`; nothing when they are equal. `current`
/// becomes `next`.
void write_sgr_transition(const CellStyle& next, std::string& out, CellStyle& current);

/// ESC [ H for the home position, else ESC [ row+1 ; col+1 H.
void write_cursor_position(std::string& out, std::uint16_t row, std::uint16_t col);

/// ESC [ r for the whole screen, else ESC [ top+1 ; bottom+1 r.
void write_scroll_region(std::string& out, std::uint16_t rows, std::uint16_t top,
                         std::uint16_t bottom);

/// The designations and shift that turn `from` into `to`.
void write_charset_transition(std::string& out, const CharsetState& from, const CharsetState& to);

/// One screen: rows, tab stops, scroll region, saved and current cursor, pen and modes.
void write_screen_replay(std::string& out, const ScreenGrid& screen, std::uint16_t cols,
                         const std::vector<std::uint8_t>& tab_stops);

/// The alternate screen when the grid has one, else the primary screen.
void write_active_screen_replay(std::string& out, const TerminalGrid& grid);

/// The entry into the grid's alternate screen (with the mode it was entered with) and its
/// replay; the primary screen's replay when there is none.
void write_active_screen_entry_replay(std::string& out, const TerminalGrid& grid);

/// The screen's history and then its rows as flowing text with styles; none when that
/// would be empty.
std::optional<std::string> write_history_text(const ScreenGrid& screen);

/// The primary screen's history text and replay, then the entry into the alternate screen
/// (through mode 47 where it was entered otherwise than with 1049) and its replay.
void write_full_terminal_replay(std::string& out, const TerminalGrid& grid);

}  // namespace plax::terminal
