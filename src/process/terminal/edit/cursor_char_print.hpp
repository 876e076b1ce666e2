#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "process/terminal/edit/grid_performer.hpp"
#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal {

/// Display width of a code point: 1 below 0x80, else 0, 1 or 2 by the Unicode tables.
int display_width(char32_t cp) noexcept;

/// The DEC special graphics mapping of a code point, or the code point itself.
char32_t map_dec_graphics(char32_t cp) noexcept;

/// Prints one code point at the cursor of the active screen; false when it could not be placed.
bool print_code_point(TerminalGrid& grid, char32_t cp);
/// Prints one byte (with the DEC graphics mapping when that charset is active).
bool print_ascii_char(TerminalGrid& grid, std::uint8_t byte);

/// Writes a byte 0x20..0x7E at the cursor with wrap, pending wrap and insert mode.
void put_ascii_char(ScreenGrid& screen, std::uint8_t ch, std::uint16_t cols, bool feed_history);
/// Writes any code point at the cursor; false when a double-width character cannot fit at all.
bool put_char(ScreenGrid& screen, char32_t cp, std::uint16_t cols, bool feed_history);

/// Prints k one-column characters of 0xA0 and above (n bytes of UTF-8) as row segments.
void print_narrow_run(GridPerformer& performer, std::string_view text, std::size_t k);

/// Prints a run of bytes 0x20..0x7E under the DEC special graphics set, row segment by row
/// segment, as single prints of each would. False (nothing done) when the set is not
/// active, the run holds another byte, or insert mode, a link or no autowrap asks for
/// single prints. The caller has flushed the performer's pending text.
bool print_graphics_run(GridPerformer& performer, std::span<const std::uint8_t> bytes);

/// Resolves the wrap at the right margin before a character of width `width` is written.
void wrap_at_right_margin(ScreenGrid& screen, std::uint16_t cols, int width, bool feed_history);

}  // namespace plax::terminal
