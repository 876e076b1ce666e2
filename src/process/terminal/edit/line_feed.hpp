#pragma once

#include <cstdint>
#include <optional>

#include "process/terminal/grid/screen_grid.hpp"

namespace plax::terminal {

/// Line feed: cursor down one row, scrolling the region at its bottom margin.
/// `feed_history` is true exactly when the screen is the primary one and no
/// alternate screen exists.
void index_line(ScreenGrid& screen, std::uint16_t cols, bool feed_history);

/// Scrolls the scroll region up by count rows; with feed_history and a region
/// starting at the top, the rows leaving the screen enter the scroll-back.
void scroll_up(ScreenGrid& screen, std::uint16_t count, std::uint16_t cols, bool feed_history);

/// Scrolls the scroll region down by count rows; nothing enters the scroll-back.
void scroll_down(ScreenGrid& screen, std::uint16_t count, std::uint16_t cols);

/// Makes the row a blank, unwrapped row of max(cols,1) cells; only the template's
/// background reaches the new cells.
RowWork reset_row(GridRow& row, std::uint16_t cols, const CellStyle& template_style);

/// The row's visible content as a scroll-back line, and whether its cells were moved out.
struct RetiredRow {
  std::optional<CompactLine> line;
  bool cells_moved = false;
  /// The width reported to the counters.
  std::uint64_t width = 0;
};

/// Takes the row's visible content as a scroll-back line and leaves the row blank.
RetiredRow retire_row(GridRow& row, std::uint16_t cols);

/// The counters of one line retired into the scroll-back (`line` null when nothing was kept):
/// moved or in place, its width and the form it was stored in.
RowWork retired_line_work(const CompactLine* line, bool cells_moved, std::uint64_t width);

/// Columns a screen row occupies, for lf_continuation.
std::uint64_t row_line_width(const GridRow& row) noexcept;
/// Columns a scroll-back line occupies, for lf_continuation.
std::uint64_t compact_line_width(const CompactLine& line) noexcept;

}  // namespace plax::terminal
