// Erasing in line and display, erasing and deleting characters.

#include <algorithm>

#include "process/terminal/edit/line_feed.hpp"
#include "process/terminal/edit/screen_ops.hpp"
#include "process/terminal/grid/dirty_rows.hpp"
#include "process/terminal/grid/row_span_writes.hpp"
#include "process/terminal/grid/row_storage.hpp"

namespace plax::terminal {

namespace {

void erase_row_whole(ScreenGrid& s, std::uint16_t r, std::uint16_t w) {
  mark_row_dirty(s, sat_add(s.history_len(), r));
  if (GridRow* row = s.row_at(r)) {
    erase_cells(*row, 0, w, w, s.pen);
    row->wrapped = false;
    row->wide_pad_col.reset();
  }
}

void erase_line_from_cursor(ScreenGrid& s, std::uint16_t w) {
  const std::uint16_t c = std::min<std::uint16_t>(s.cursor_col, w - 1);
  mark_row_dirty(s, s.cursor_absolute_row());
  if (GridRow* row = s.cursor_row_ptr()) {
    erase_cells(*row, c, static_cast<std::uint64_t>(w - c), w, s.pen);
    row->wrapped = false;
    row->wide_pad_col.reset();
  }
}

void erase_line_to_cursor(ScreenGrid& s, std::uint16_t w) {
  const std::uint16_t n = std::min<std::uint16_t>(sat_add16(s.cursor_col, 1), w);
  mark_row_dirty(s, s.cursor_absolute_row());
  if (GridRow* row = s.cursor_row_ptr()) {
    erase_cells(*row, 0, n, n, s.pen);
    row->wrapped = false;
    row->wide_pad_col.reset();
  }
}

}  // namespace

void erase_in_line(TerminalGrid& grid, std::uint16_t mode) {
  ScreenGrid& s = grid.active();
  const std::uint16_t w = grid.width();
  switch (mode) {
    case 0:
      erase_line_from_cursor(s, w);
      return;
    case 1:
      erase_line_to_cursor(s, w);
      return;
    case 2: {
      GridRow* row = s.cursor_row_ptr();
      if (s.pen.is_default() && row != nullptr && row->is_clean()) return;
      mark_row_dirty(s, s.cursor_absolute_row());
      if (row == nullptr) return;
      add_row_work(s, reset_row(*row, w, s.pen));
      row->wrapped = false;
      row->wide_pad_col.reset();
      return;
    }
    default:
      return;
  }
}

void erase_in_display(TerminalGrid& grid, std::uint16_t mode) {
  ScreenGrid& s = grid.active();
  const std::uint16_t w = grid.width();
  const std::uint16_t cursor = s.cursor_screen_row();
  const auto records =
      static_cast<std::uint16_t>(std::min<std::size_t>(s.row_map.size(), s.screen_rows));
  switch (mode) {
    case 0:
      erase_line_from_cursor(s, w);
      for (std::uint16_t r = static_cast<std::uint16_t>(cursor + 1); r < records; ++r) {
        erase_row_whole(s, r, w);
      }
      return;
    case 1:
      for (std::uint16_t r = 0; r < cursor; ++r) erase_row_whole(s, r, w);
      erase_line_to_cursor(s, w);
      return;
    case 2:
      for (std::uint16_t r = 0; r < records; ++r) erase_row_whole(s, r, w);
      return;
    case 3:
      clear_grid_history(s);
      return;
    default:
      return;
  }
}

void erase_chars(TerminalGrid& grid, std::uint16_t n) {
  ScreenGrid& s = grid.active();
  const std::uint16_t w = grid.width();
  mark_row_dirty(s, s.cursor_absolute_row());
  if (GridRow* row = s.cursor_row_ptr()) {
    erase_cells(*row, std::min<std::uint16_t>(s.cursor_col, w - 1), n == 0 ? 1 : n, w, s.pen);
  }
}

void delete_chars(ScreenGrid& s, std::uint16_t n, std::uint16_t width) {
  const std::uint16_t w = std::max<std::uint16_t>(width, 1);
  mark_row_dirty(s, s.cursor_absolute_row());
  GridRow* row = s.cursor_row_ptr();
  if (row == nullptr || n == 0) return;
  row->materialize();
  const std::uint16_t c = std::min<std::uint16_t>(s.cursor_col, w - 1);
  if (c < row->cells.size()) {
    const std::size_t k =
        std::min<std::size_t>({n, static_cast<std::size_t>(w - c), row->cells.size() - c});
    auto first = row->cells.begin() + c;
    row->cells.erase(first, first + static_cast<std::ptrdiff_t>(k));
  }
  row->wide_pad_col.reset();
  GridCell fill;
  fill.style = s.pen.background_only();
  resize_row_cells(*row, w, fill);
  // Deleting one half of a double-width character must not leave the other half behind.
  repair_wide_pairs(*row, CellStyle{});
}

}  // namespace plax::terminal
