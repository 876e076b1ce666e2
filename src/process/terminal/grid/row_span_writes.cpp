#include "process/terminal/grid/row_span_writes.hpp"

#include <algorithm>
#include <string>

#include "common/unicode_text.hpp"
namespace plax::terminal {

namespace {

bool range_has_wide_part(const GridRow& row, std::size_t col, std::size_t n) {
  for (std::size_t i = col; i < col + n; ++i) {
    if (row.cells[i].wide || row.cells[i].wide_spacer) return true;
  }
  return false;
}

// Wipes the stale cells of a lazily blank row that lie outside [col, col + n).
void wipe_stale_outside(GridRow& row, std::size_t col, std::size_t n) {
  const std::size_t stale = std::min<std::size_t>(row.lazy_clear_width, row.cells.size());
  for (std::size_t i = 0; i < std::min(col, stale); ++i) row.cells[i].make_blank(CellStyle{});
  for (std::size_t i = col + n; i < stale; ++i) row.cells[i].make_blank(CellStyle{});
  row.lazily_blank = false;
  row.lazy_clear_width = 0;
}

// The classes of the cells a span overwrites, summed before the row's counters change.
struct RemovedClasses {
  std::uint64_t styled = 0;
  std::uint64_t linked = 0;
  std::uint64_t wide = 0;
  std::uint64_t complex = 0;

  // classify_cell's styled, linked, wide_part and plain, without building the class.
  void take(const GridCell& c) noexcept {
    const bool is_styled = !c.style.is_default();
    const bool is_linked = static_cast<bool>(c.link);
    const bool is_wide = c.wide | c.wide_spacer;
    styled += is_styled;
    linked += is_linked;
    wide += is_wide;
    complex += is_styled | is_linked | is_wide || !(c.inline_char || c.text.empty_or_one_ascii());
  }
  void apply(GridRow& row) const noexcept {
    row.styled_cells = sat_sub(row.styled_cells, styled);
    row.linked_cells = sat_sub(row.linked_cells, linked);
    row.wide_cells = sat_sub(row.wide_cells, wide);
    row.complex_cells = sat_sub(row.complex_cells, complex);
  }
};

// How many of the cells just written are styled, linked and complex.
struct WrittenClasses {
  std::uint64_t styled = 0;
  std::uint64_t linked = 0;
  std::uint64_t complex = 0;
};

// Makes cells [col, col + n) ready to be overwritten with single-width cells: their
// classes leave the row's counters (the counters are exact, so they are summed over the
// range and applied once). Declines, changing nothing, when the row is too short or a
// double-width character is in the way.
bool release_range(GridRow& row, std::size_t col, std::size_t n) {
  if (row.cells.size() < col + n) return false;
  if (row.lazily_blank) {
    wipe_stale_outside(row, col, n);
    row.clear_stats();
    return true;
  }
  // Every styled, linked or double-width cell is also complex: none means nothing to take.
  if (row.complex_cells == 0) {
    return row.wide_cells == 0 || !range_has_wide_part(row, col, n);
  }
  // One pass both finds a double-width part in the way and sums the classes.
  RemovedClasses removed;
  for (std::size_t i = col; i < col + n; ++i) removed.take(row.cells[i]);
  if (row.wide_cells > 0 && removed.wide > 0) return false;
  removed.apply(row);
  return true;
}

// Adds the classes of the cells just written over [col, col + n), all of which show something.
void account_written(GridRow& row, std::size_t col, std::size_t n, const WrittenClasses& added) {
  row.styled_cells = sat_add(row.styled_cells, added.styled);
  row.linked_cells = sat_add(row.linked_cells, added.linked);
  row.complex_cells = sat_add(row.complex_cells, added.complex);
  row.used_width = std::max(row.used_width, sat_add16(col, n));
  if (row.wide_pad_col && *row.wide_pad_col >= col && *row.wide_pad_col < col + n) {
    row.wide_pad_col.reset();
  }
}

}  // namespace

bool write_ascii_span(GridRow& row, std::uint16_t col, const std::uint8_t* bytes, std::size_t n,
                      const CellStyle& style, const SharedLink* link) {
  if (n == 0) return true;
  if (!release_range(row, col, n)) return false;
  GridCell* cells = row.cells.data() + col;
  for (std::size_t i = 0; i < n; ++i) cells[i].set_inline_byte(bytes[i], style);
  const bool has_link = link != nullptr && static_cast<bool>(*link);
  if (has_link) {
    for (std::size_t i = 0; i < n; ++i) cells[i].link = *link;
  }
  WrittenClasses added;
  if (!style.is_default()) added.styled = n;
  if (has_link) added.linked = n;
  if (!style.is_default() || has_link) added.complex = n;
  account_written(row, col, n, added);
  return true;
}

bool write_ascii_span_at(ScreenGrid& screen, std::uint64_t absolute_row, std::uint16_t col,
                         const std::uint8_t* bytes, std::size_t n, const CellStyle& style,
                         const SharedLink* link) {
  GridRow* row = screen.row_at_absolute(absolute_row);
  if (row == nullptr) return false;
  return write_ascii_span(*row, col, bytes, n, style, link);
}

bool write_styled_spans(GridRow& row, std::uint16_t col, const std::uint8_t* bytes, std::size_t L,
                        std::span<const StyleSpanInput> spans, std::size_t total) {
  if (spans.empty() && total == 0) return true;
  if (spans.empty() || total == 0) return false;
  if (row.cells.size() < static_cast<std::size_t>(col) + total) return false;
  std::size_t sum = 0;
  for (const StyleSpanInput& s : spans) {
    if (s.end < s.start || s.end > L) return false;
    sum += s.end - s.start;
  }
  // The spans must cover exactly the cells the caller reserved.
  if (sum != total) return false;
  if (!release_range(row, col, total)) return false;
  std::uint64_t styled_written = 0;
  GridCell* cell = row.cells.data() + col;
  for (const StyleSpanInput& s : spans) {
    for (std::size_t i = s.start; i < s.end; ++i) (cell++)->set_inline_byte(bytes[i], s.style);
    if (!s.style.is_default()) styled_written += s.end - s.start;
  }
  account_written(row, col, total, WrittenClasses{styled_written, 0, styled_written});
  return true;
}

bool write_text_cells(GridRow& row, std::uint16_t col, std::span<const char32_t> code_points,
                      const CellStyle& style) {
  const std::size_t n = code_points.size();
  if (n == 0) return true;
  if (!release_range(row, col, n)) return false;
  const bool styled = !style.is_default();
  std::uint64_t complex = 0;
  GridCell* cell = row.cells.data() + col;
  std::string utf8;
  for (const char32_t cp : code_points) {
    utf8.clear();
    text::append_utf8(utf8, cp);
    if (cell->text.owns_heap() || cell->link) cell->release_owned();
    cell->text.assign(utf8);
    cell->style = style;
    cell->inline_code = 0;
    cell->inline_char = false;
    cell->wide = false;
    cell->wide_spacer = false;
    complex += styled || cp >= 0x80;
    ++cell;
  }
  account_written(row, col, n, WrittenClasses{styled ? n : 0, 0, complex});
  return true;
}

void add_row_work(ScreenGrid& screen, const RowWork& work) noexcept { screen.row_work.add(work); }

}  // namespace plax::terminal
