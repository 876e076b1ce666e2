#include "process/terminal/resize/resize_rows.hpp"

#include <algorithm>

#include "process/terminal/grid/dirty_rows.hpp"
#include "process/terminal/grid/grid_invariant.hpp"
#include "process/terminal/grid/row_storage.hpp"
#include "process/terminal/resize/reflow.hpp"

namespace plax::terminal {

namespace {

// A row cut or padded to a new width; a double-width character cut in half is blanked.
GridRow resized_row(const GridRow& row, std::uint16_t width) {
  if (row.lazily_blank) return GridRow::blank(width);
  GridRow out;
  const std::size_t keep = std::min<std::size_t>(row.cells.size(), width);
  out.cells.reserve(width);
  out.cells.assign(row.cells.begin(), row.cells.begin() + static_cast<std::ptrdiff_t>(keep));
  out.cells.resize(width);
  if (out.cells[width - 1u].wide) out.cells[width - 1u].make_blank(CellStyle{});
  out.set_stats(compute_row_stats(out));
  return out;
}

}  // namespace

void resize_alternate_rows(TerminalGrid& grid, std::uint16_t rows, std::uint16_t cols,
                           std::uint16_t previous_cols) {
  if (!grid.alternate) fail_invariant("alternate screen present for its row resize");
  ScreenGrid& alt = *grid.alternate;
  const std::uint16_t R = std::max<std::uint16_t>(rows, 1);
  const std::uint16_t K = std::max<std::uint16_t>(cols, 1);
  const bool width_changed = K != std::max<std::uint16_t>(previous_cols, 1);

  std::vector<GridRow> next;
  next.reserve(R);
  for (std::size_t r = 0; r < alt.row_map.size() && next.size() < R; ++r) {
    const GridRow* row = alt.row_at(r);
    if (row == nullptr) continue;
    next.push_back(width_changed ? resized_row(*row, K) : *row);
  }
  while (next.size() < R) next.push_back(GridRow::blank(K));
  alt.rows = std::move(next);
  alt.row_map.resize(R);
  for (std::size_t i = 0; i < R; ++i) alt.row_map[i] = i;

  const std::uint16_t old_rows = alt.screen_rows;
  alt.screen_rows = R;
  alt.scroll_bottom = alt.scroll_bottom == old_rows - 1
                          ? static_cast<std::uint16_t>(R - 1)
                          : std::min<std::uint16_t>(alt.scroll_bottom, R - 1);
  if (alt.scroll_bottom < alt.scroll_top) alt.scroll_top = 0;
  alt.cursor_row = std::min<std::uint16_t>(alt.cursor_row, R - 1);
  alt.saved_cursor_row = std::min<std::uint16_t>(alt.saved_cursor_row, R - 1);
  if (width_changed) {
    alt.cursor_col = std::min<std::uint16_t>(alt.cursor_col, K - 1);
    alt.saved_cursor_col = std::min<std::uint16_t>(alt.saved_cursor_col, K - 1);
  }
  discard_row_caches(alt);

  grid.rows = R;
  if (K != grid.cols) {
    grid.cols = K;
    fit_tab_stops(grid.tab_stops, K);
  }
  grid.last_printed = kNoLastPrinted;
}

}  // namespace plax::terminal
