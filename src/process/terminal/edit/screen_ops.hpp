#pragma once

#include <cstdint>
#include <string_view>

#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal {

// Cursor movement on the active screen. Counts, rows and columns are 1-based
// as they arrive in sequences; 0 is taken as 1. Every movement clamps what it
// sets and clears lf_continuation.

/// CUP / HVP: row and column 1-based; origin mode confines the row to the region.
void cursor_position(TerminalGrid& grid, std::uint16_t row, std::uint16_t column);
void cursor_up(TerminalGrid& grid, std::uint16_t n);
/// Cursor down on one screen: stops at scroll_bottom inside the region, else at the last row.
void cursor_down(ScreenGrid& screen, std::uint16_t n);
void cursor_forward(TerminalGrid& grid, std::uint16_t n);
void cursor_back(TerminalGrid& grid, std::uint16_t n);
/// CHA: column 1-based; the row is clamped to the screen.
void cursor_column(TerminalGrid& grid, std::uint16_t column);
/// VPA: row 1-based, without origin mode; the column is clamped below the width.
void cursor_row_absolute(TerminalGrid& grid, std::uint16_t row);
/// DECSTBM: top and bottom 1-based, 0 = not given; the cursor goes to the new top row.
void set_scroll_region(TerminalGrid& grid, std::uint16_t top, std::uint16_t bottom);

/// DECSC: position, origin mode, pen, link and charsets.
void save_cursor(ScreenGrid& screen);
/// DECRC: only when a cursor was saved.
void restore_cursor(ScreenGrid& screen, std::uint16_t width);

// Erasing, on the active screen with the pen.

void erase_in_line(TerminalGrid& grid, std::uint16_t mode);
void erase_in_display(TerminalGrid& grid, std::uint16_t mode);
/// ECH: erases n cells from the cursor column.
void erase_chars(TerminalGrid& grid, std::uint16_t n);
/// DCH: removes n cells at the cursor, refilling the row end with the pen's background.
void delete_chars(ScreenGrid& screen, std::uint16_t n, std::uint16_t width);

// Modes and screens.

/// DEC private modes (CSI ? m h / l).
void set_private_mode(TerminalGrid& grid, std::uint16_t mode, bool on);
/// ANSI modes 4 (insert) and 20 (newline), on both screens; others are ignored.
void set_ansi_mode(TerminalGrid& grid, std::uint16_t mode, bool on);
/// DECSCUSR shape on both screens.
void set_cursor_shape(TerminalGrid& grid, CursorShape shape);
/// The DECSCUSR parameter as a shape: 0-2 block, 3-4 underline, 5-6 bar, 7+ block.
CursorShape cursor_shape_from_param(std::uint16_t ps) noexcept;
/// Designates ASCII or DEC special graphics into G0 (slot 0) or G1 (slot 1) of the active screen.
void designate_charset(TerminalGrid& grid, std::uint8_t slot, Charset charset);

/// A new alternate screen that takes the terminal-wide modes, pen and links of the primary.
ScreenGrid make_alternate_screen(const TerminalGrid& grid, std::uint16_t rows, std::uint16_t cols,
                                 bool entered_by_1049);

/// RIS: a fresh primary screen, no alternate screen, default tab stops.
void full_reset(TerminalGrid& grid);

/// The grid's handler for ESC sequences (DECSC, DECRC, keypad, IND, NEL, HTS, RI, RIS,
/// charset designation with "(" or ")").
void esc_dispatch_grid(TerminalGrid& grid, std::uint8_t intermediate, std::uint8_t final_byte);

/// A shared string for the URI, reusing the screen's last OSC 8 string when equal.
SharedLink intern_link(ScreenGrid& screen, std::string_view uri_bytes);
/// OSC 8 on the active screen: a non-empty URI becomes pen_link, an empty one removes it.
void set_pen_link(TerminalGrid& grid, std::string_view uri_bytes);

}  // namespace plax::terminal
