#include "process/terminal/grid/row_storage.hpp"

#include <algorithm>

namespace plax::terminal {

namespace {

// Resets a range of cells whose classes the caller accounts for.
void reset_range(GridRow& row, std::size_t s, std::size_t g, const CellStyle& style,
                 bool plain_only) {
  if (plain_only && style.is_default()) {
    // A plain cell can only hold content: no style, link or double-width flag to drop.
    // Past used_width a plain cell holds nothing either, so it is already blank.
    g = std::min<std::size_t>(g, row.used_width);
    for (std::size_t i = s; i < g; ++i) {
      row.cells[i].text.clear();
      row.cells[i].inline_char = false;
      row.cells[i].inline_code = 0;
    }
    return;
  }
  for (std::size_t i = s; i < g; ++i) row.cells[i].make_blank(style);
}

}  // namespace

void erase_cells(GridRow& row, std::uint16_t start, std::uint64_t count, std::uint16_t limit,
                 const CellStyle& style) {
  row.materialize();
  const std::size_t n = row.cells.size();
  const std::uint64_t end =
      std::min<std::uint64_t>(sat_add16(start, count), std::max<std::uint16_t>(limit, 1));
  const std::size_t g = std::min<std::size_t>(end, n);
  const std::size_t s = std::min<std::size_t>(start, n);

  if (row.wide_cells > 0 || g <= start) {
    for (std::size_t i = start; i < std::min<std::size_t>(end, n); ++i) {
      if (row.wide_pad_col == i) row.wide_pad_col.reset();
      row.cells[i].make_blank(style);
    }
    repair_wide_pairs(row, style);
    return;
  }

  const bool default_style = style.is_default();
  const std::uint64_t k = g - s;
  if (row.wide_pad_col && *row.wide_pad_col >= s && *row.wide_pad_col < g) {
    row.wide_pad_col.reset();
  }

  if (s == 0 && end >= n) {
    reset_range(row, 0, n, style, row.complex_cells == 0);
    row.styled_cells = default_style ? 0 : k;
    row.linked_cells = 0;
    row.wide_cells = 0;
    row.complex_cells = default_style ? 0 : k;
    row.used_width = default_style ? 0 : clamp16(n);
    return;
  }

  std::uint64_t erased_styled = 0;
  std::uint64_t erased_linked = 0;
  std::uint64_t erased_complex = 0;
  if (row.complex_cells > 0) {
    for (std::size_t i = s; i < g; ++i) {
      const CellClass c = classify_cell(row.cells[i]);
      erased_styled += c.styled ? 1 : 0;
      erased_linked += c.linked ? 1 : 0;
      erased_complex += c.plain ? 0 : 1;
    }
  }
  reset_range(row, s, g, style, row.complex_cells == 0);
  row.styled_cells = sat_add(sat_sub(row.styled_cells, erased_styled), default_style ? 0 : k);
  row.linked_cells = sat_sub(row.linked_cells, erased_linked);
  row.complex_cells = sat_add(sat_sub(row.complex_cells, erased_complex), default_style ? 0 : k);
  if (!default_style) {
    row.used_width = std::max<std::uint16_t>(row.used_width, clamp16(g));
  } else if (g >= row.used_width) {
    std::uint16_t used = 0;
    for (std::size_t i = s; i > 0; --i) {
      if (row.cells[i - 1].counts_for_width()) {
        used = clamp16(i);
        break;
      }
    }
    row.used_width = used;
  }
}

void repair_wide_pairs(GridRow& row, const CellStyle& style) {
  row.materialize();
  bool prev_wide = false;
  const std::size_t n = row.cells.size();
  for (std::size_t i = 0; i < n; ++i) {
    GridCell& cell = row.cells[i];
    if (prev_wide && cell.wide_spacer) {
      prev_wide = false;
      continue;
    }
    if (prev_wide) row.cells[i - 1].make_blank(style);
    if (cell.wide_spacer) {
      cell.make_blank(style);
      prev_wide = false;
      continue;
    }
    prev_wide = cell.wide;
  }
  if (prev_wide && n > 0) row.cells[n - 1].make_blank(style);
  row.set_stats(compute_row_stats(row));
}

RowStats compute_row_stats(const GridRow& row) noexcept {
  RowStats s;
  std::uint64_t end = 0;
  bool after_wide = false;
  for (std::size_t i = 0; i < row.cells.size(); ++i) {
    const GridCell& cell = row.cells[i];
    const CellClass c = classify_cell(cell);
    s.styled_cells += c.styled ? 1 : 0;
    s.linked_cells += c.linked ? 1 : 0;
    s.wide_cells += c.wide_part ? 1 : 0;
    s.complex_cells += c.plain ? 0 : 1;
    if (after_wide) {
      after_wide = false;
      continue;
    }
    if (cell.counts_for_width()) end = std::max<std::uint64_t>(end, i + 1 + (cell.wide ? 1 : 0));
    after_wide = cell.wide;
  }
  s.used_width = clamp16(std::min<std::uint64_t>(end, row.cells.size()));
  return s;
}

void resize_row_cells(GridRow& row, std::size_t length, const GridCell& template_cell) {
  if (row.cells.size() > length) {
    row.cells.erase(row.cells.begin() + static_cast<std::ptrdiff_t>(length), row.cells.end());
  } else {
    row.cells.resize(length, template_cell);
  }
}

}  // namespace plax::terminal
