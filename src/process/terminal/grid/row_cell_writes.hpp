#pragma once

#include <cstdint>

#include "process/terminal/grid/screen_grid.hpp"

// Writers of single cells of a row. Each keeps the row's counters and used_width exact.

namespace plax::terminal {

/// Writes one byte as an inline cell; false when the column is outside the row or holds
/// part of a double-width character.
bool write_cell(GridRow& row, std::uint16_t col, std::uint8_t byte, const CellStyle& style);

/// Writes one character as UTF-8 text, double-width when `wide` (the caller places the spacer).
void write_char_cell(GridRow& row, std::uint16_t col, char32_t cp, const CellStyle& style,
                     const SharedLink& link, bool wide);

/// write_char_cell of a single-width character without a link.
void write_code_point_cell(GridRow& row, std::uint16_t col, char32_t cp, const CellStyle& style);

/// Resets one cell to a blank cell of the style.
void blank_cell(GridRow& row, std::uint16_t col, const CellStyle& style);

/// Turns one cell into the spacer that follows a double-width character.
void make_wide_spacer(GridRow& row, std::uint16_t col);

/// Inserts `count` blank cells at `col`, shifting the rest right and dropping what passes `cols`.
void insert_blank_cells(GridRow& row, std::uint16_t col, std::uint16_t count, std::uint16_t cols,
                        const TerminalColor& background);

/// Prepares [col, min(col + count, cols)) so no double-width character is left half overwritten.
void clear_wide_fragments(ScreenGrid& screen, std::uint64_t absolute_row, std::uint16_t col,
                          std::uint16_t count, std::uint16_t cols);

}  // namespace plax::terminal
