#include "process/terminal/grid/grid_row.hpp"

#include <algorithm>

namespace plax::terminal {

GridRow GridRow::blank(std::uint16_t cols) {
  GridRow row;
  row.cells.resize(std::max<std::size_t>(cols, 1));
  row.lazily_blank = true;
  return row;
}

void GridRow::wipe_lazy_cells() noexcept {
  const std::size_t n = std::min<std::size_t>(lazy_clear_width, cells.size());
  for (std::size_t i = 0; i < n; ++i) cells[i].make_blank(CellStyle{});
  lazily_blank = false;
  lazy_clear_width = 0;
}

void GridRow::recompute_used_width() noexcept {
  std::uint64_t end = 0;
  bool after_wide = false;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const GridCell& c = cells[i];
    if (after_wide) {
      after_wide = false;
      continue;
    }
    if (c.counts_for_width()) end = std::max<std::uint64_t>(end, i + 1 + (c.wide ? 1 : 0));
    after_wide = c.wide;
  }
  used_width = clamp16(std::min<std::uint64_t>(end, cells.size()));
}

void GridRow::note_cell_end(std::size_t col, bool counted, bool old_counted,
                            std::uint64_t old_end) {
  const std::uint64_t limit = std::min<std::uint64_t>(cells.size(), 0xFFFF);
  if (counted) {
    const std::uint64_t end = std::min<std::uint64_t>(col + (cells[col].wide ? 2 : 1), limit);
    if (end > used_width) {
      used_width = static_cast<std::uint16_t>(end);
      return;
    }
    if (old_counted && old_end == used_width && end < old_end) recompute_used_width();
    return;
  }
  if (old_counted && std::min(old_end, limit) == used_width) recompute_used_width();
}

bool GridRow::holds_character() const noexcept {
  // Only cells below used_width can hold content.
  if (lazily_blank || used_width == 0) return false;
  const std::size_t n = std::min<std::size_t>(used_width, cells.size());
  return std::any_of(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(n),
                     [](const GridCell& c) { return c.has_content(); });
}

}  // namespace plax::terminal
