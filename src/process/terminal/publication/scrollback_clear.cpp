#include "process/terminal/publication/scrollback_clear.hpp"

#include <algorithm>

#include "process/terminal/grid/dirty_rows.hpp"
#include "process/terminal/grid/row_storage.hpp"

namespace plax::terminal {

void clear_grid_scrollback(TerminalGrid& grid) {
  ScreenGrid& p = grid.primary;
  const std::uint64_t rows = p.screen_rows;
  const std::uint64_t map_rows = std::max<std::uint64_t>(rows, 1);
  const std::uint16_t width = grid.width();
  const std::uint64_t h = p.history_len();
  const std::uint64_t keep = rows == 0 ? 0 : std::min<std::uint64_t>(p.cursor_row, rows - 1);
  const CellStyle pen = p.pen;

  discard_row_caches(p);
  if (keep > 0 && map_rows > 1) rotate_row_map_left(p, map_rows, keep % map_rows);
  p.lf_continuation.clear();
  p.cursor_row = 0;
  if (GridRow* top = p.row_at(0)) {
    top->wrapped = false;
    top->wide_pad_col.reset();
  }
  for (std::uint64_t r = 1; r < rows; ++r) {
    mark_row_dirty(p, h + r);
    if (GridRow* row = p.row_at(r)) {
      // Erased with the pen so that a coloured background stays on the blank rows.
      erase_cells(*row, 0, width, width, pen);
      row->wrapped = false;
      row->wide_pad_col.reset();
    }
  }
  clear_grid_history(p);
}

}  // namespace plax::terminal
