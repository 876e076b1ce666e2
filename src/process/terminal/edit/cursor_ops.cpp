// Cursor positioning and movement, the scroll region, and save/restore of the cursor.

#include <algorithm>

#include "process/terminal/edit/screen_ops.hpp"

namespace plax::terminal {

namespace {

std::uint16_t one_based(std::uint16_t v) { return v == 0 ? 0 : static_cast<std::uint16_t>(v - 1); }
std::uint16_t at_least_one(std::uint16_t v) { return v == 0 ? 1 : v; }
std::uint16_t last_row(const ScreenGrid& s) {
  return s.screen_rows == 0 ? 0 : static_cast<std::uint16_t>(s.screen_rows - 1);
}

}  // namespace

void cursor_position(TerminalGrid& grid, std::uint16_t row, std::uint16_t column) {
  ScreenGrid& s = grid.active();
  const std::uint16_t r = one_based(row);
  s.cursor_row = s.origin_mode ? std::min(sat_add16(s.scroll_top, r), s.scroll_bottom)
                               : std::min(r, last_row(s));
  s.cursor_col = std::min<std::uint16_t>(one_based(column), grid.width() - 1);
  s.lf_continuation.clear();
}

void cursor_up(TerminalGrid& grid, std::uint16_t n) {
  ScreenGrid& s = grid.active();
  n = at_least_one(n);
  s.lf_continuation.clear();
  const std::uint16_t floor = s.cursor_in_region() ? s.scroll_top : 0;
  s.cursor_row = s.cursor_row > n ? std::max<std::uint16_t>(s.cursor_row - n, floor) : floor;
}

void cursor_down(ScreenGrid& s, std::uint16_t n) {
  n = at_least_one(n);
  s.lf_continuation.clear();
  const std::uint16_t limit = s.cursor_in_region() ? s.scroll_bottom : last_row(s);
  s.cursor_row = std::min(sat_add16(s.cursor_row, n), limit);
}

void cursor_forward(TerminalGrid& grid, std::uint16_t n) {
  ScreenGrid& s = grid.active();
  s.lf_continuation.clear();
  s.cursor_col =
      std::min<std::uint16_t>(sat_add16(s.cursor_col, at_least_one(n)), grid.width() - 1);
}

void cursor_back(TerminalGrid& grid, std::uint16_t n) {
  ScreenGrid& s = grid.active();
  n = at_least_one(n);
  s.lf_continuation.clear();
  s.cursor_col = s.cursor_col > n ? static_cast<std::uint16_t>(s.cursor_col - n) : 0;
}

void cursor_column(TerminalGrid& grid, std::uint16_t column) {
  ScreenGrid& s = grid.active();
  s.lf_continuation.clear();
  s.cursor_col = std::min<std::uint16_t>(one_based(column), grid.width() - 1);
  s.cursor_row = std::min(s.cursor_row, last_row(s));
}

void cursor_row_absolute(TerminalGrid& grid, std::uint16_t row) {
  ScreenGrid& s = grid.active();
  s.cursor_row = std::min(one_based(row), last_row(s));
  s.lf_continuation.clear();
  s.cursor_col = std::min<std::uint16_t>(s.cursor_col, grid.width() - 1);
}

void set_scroll_region(TerminalGrid& grid, std::uint16_t top, std::uint16_t bottom) {
  ScreenGrid& s = grid.active();
  const std::uint16_t rows = std::max<std::uint16_t>(s.screen_rows, 1);
  std::uint16_t t = one_based(top);
  std::uint16_t b =
      std::min<std::uint16_t>(static_cast<std::uint16_t>((bottom == 0 ? rows : bottom) - 1),
                              static_cast<std::uint16_t>(rows - 1));
  if (t >= b) {
    t = 0;
    b = static_cast<std::uint16_t>(rows - 1);
  }
  s.scroll_top = t;
  s.scroll_bottom = b;
  s.cursor_row = t;
  s.cursor_col = 0;
  s.lf_continuation.clear();
}

void save_cursor(ScreenGrid& s) {
  s.saved_cursor_row = s.cursor_row;
  s.saved_cursor_col = s.cursor_col;
  s.saved_origin_mode = s.origin_mode;
  s.saved_pen = s.pen;
  s.saved_link = s.pen_link;
  s.saved_charset_g0 = s.charset_g0;
  s.saved_charset_g1 = s.charset_g1;
  s.saved_active_charset = s.active_charset;
  s.saved_cursor_valid = true;
}

void restore_cursor(ScreenGrid& s, std::uint16_t width) {
  if (!s.saved_cursor_valid) return;
  s.lf_continuation.clear();
  s.cursor_row = std::min(s.saved_cursor_row, last_row(s));
  s.cursor_col = std::min(s.saved_cursor_col, std::max<std::uint16_t>(width, 1));
  s.origin_mode = s.saved_origin_mode;
  s.pen = s.saved_pen;
  s.pen_link = s.saved_link;
  s.charset_g0 = s.saved_charset_g0;
  s.charset_g1 = s.saved_charset_g1;
  s.active_charset = s.saved_active_charset;
}

}  // namespace plax::terminal
