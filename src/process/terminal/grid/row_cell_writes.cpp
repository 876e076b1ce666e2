// Cell-level writers shared by the print operations; each keeps the row's
// counters and used_width exact.

#include "process/terminal/grid/row_cell_writes.hpp"

#include <algorithm>
#include <string>

#include "common/unicode_text.hpp"
#include "process/terminal/grid/row_storage.hpp"

namespace plax::terminal {

namespace {

void clear_pad_at(GridRow& row, std::uint16_t col) {
  if (row.wide_pad_col == col) row.wide_pad_col.reset();
}

}  // namespace

bool write_cell(GridRow& row, std::uint16_t col, std::uint8_t byte, const CellStyle& style) {
  row.materialize();
  if (col >= row.cells.size()) return false;
  if (row.cells[col].wide || row.cells[col].wide_spacer) return false;
  row.update_cell(col, [&](GridCell& c) { c.set_inline_byte(byte, style); });
  clear_pad_at(row, col);
  return true;
}

void write_char_cell(GridRow& row, std::uint16_t col, char32_t cp, const CellStyle& style,
                     const SharedLink& link, bool wide) {
  clear_pad_at(row, col);
  row.materialize();
  if (col >= row.cells.size()) return;
  char utf8[4];
  const std::string_view encoded(utf8, text::encode_utf8(cp, utf8));
  row.update_cell(col, [&](GridCell& c) {
    c.text.assign(encoded);
    c.inline_char = false;
    c.inline_code = 0;
    c.style = style;
    c.link = link;
    c.wide = wide;
    c.wide_spacer = false;
  });
}

void write_code_point_cell(GridRow& row, std::uint16_t col, char32_t cp, const CellStyle& style) {
  write_char_cell(row, col, cp, style, SharedLink(), false);
}

void blank_cell(GridRow& row, std::uint16_t col, const CellStyle& style) {
  row.materialize();
  if (col < row.cells.size()) row.update_cell(col, [&](GridCell& c) { c.make_blank(style); });
  clear_pad_at(row, col);
}

void make_wide_spacer(GridRow& row, std::uint16_t col) {
  clear_pad_at(row, col);
  row.materialize();
  if (col >= row.cells.size()) return;
  row.update_cell(col, [](GridCell& c) {
    c.make_blank(CellStyle{});
    c.wide_spacer = true;
  });
}

void insert_blank_cells(GridRow& row, std::uint16_t col, std::uint16_t count, std::uint16_t cols,
                        const TerminalColor& background) {
  if (count == 0) return;
  row.materialize();
  GridCell blank;
  blank.style.bg_color = background;
  const std::size_t at = std::min<std::size_t>(col, row.cells.size());
  row.cells.insert(row.cells.begin() + static_cast<std::ptrdiff_t>(at), count, blank);
  row.wide_pad_col.reset();
  const std::size_t w = std::max<std::uint16_t>(cols, 1);
  if (row.cells.size() > w) row.cells.resize(w);
  repair_wide_pairs(row, CellStyle{});
}

void clear_wide_fragments(ScreenGrid& screen, std::uint64_t absolute_row, std::uint16_t col,
                          std::uint16_t count, std::uint16_t cols) {
  GridRow* row = screen.row_at_absolute(absolute_row);
  if (row == nullptr) return;
  row->materialize();
  const std::size_t end = std::min<std::size_t>(sat_add16(col, count), cols);
  for (std::size_t i = col; i < end && i < row->cells.size(); ++i) {
    if (i > 0 && row->cells[i].wide_spacer) {
      blank_cell(*row, static_cast<std::uint16_t>(i - 1), CellStyle{});
    }
    if (row->cells[i].wide && i + 1 < cols) {
      blank_cell(*row, static_cast<std::uint16_t>(i + 1), CellStyle{});
    }
  }
}

}  // namespace plax::terminal
