#pragma once

#include <cstdint>

#include "process/terminal/grid/grid_row.hpp"

namespace plax::terminal {

/// Resets cells [start, min(start + count, max(limit, 1))) to blank cells of the style,
/// keeping the row's counters exact.
void erase_cells(GridRow& row, std::uint16_t start, std::uint64_t count, std::uint16_t limit,
                 const CellStyle& style);

/// Turns every broken half of a double-width character into a blank cell of the style,
/// then recomputes the counters.
void repair_wide_pairs(GridRow& row, const CellStyle& style);

/// The five derived fields, summed over every cell.
RowStats compute_row_stats(const GridRow& row) noexcept;

/// Cuts the cells to `length` or appends copies of the template; counters are the caller's.
void resize_row_cells(GridRow& row, std::size_t length, const GridCell& template_cell);

}  // namespace plax::terminal
