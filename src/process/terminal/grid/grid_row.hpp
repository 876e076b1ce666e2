#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "process/terminal/grid/grid_cell.hpp"

namespace plax::terminal {

/// Adds with saturation at 2^64 - 1.
constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
  const std::uint64_t s = a + b;
  return s < a ? UINT64_MAX : s;
}
/// Subtracts, stopping at 0.
constexpr std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) noexcept {
  return a > b ? a - b : 0;
}
/// Adds two 16-bit quantities with saturation at 65535.
constexpr std::uint16_t sat_add16(std::uint64_t a, std::uint64_t b) noexcept {
  const std::uint64_t s = a + b;
  return s > 0xFFFF || s < a ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(s);
}
/// Clamps to the 16-bit range.
constexpr std::uint16_t clamp16(std::uint64_t v) noexcept {
  return v > 0xFFFF ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(v);
}

/// The five derived fields of a row, as compute_row_stats returns them.
struct RowStats {
  std::uint64_t styled_cells = 0;
  std::uint64_t linked_cells = 0;
  std::uint64_t wide_cells = 0;
  std::uint64_t complex_cells = 0;
  std::uint16_t used_width = 0;

  friend bool operator==(const RowStats&, const RowStats&) = default;
};

/// Storage for one terminal line.
///
/// The counters make the row's make-up known without a scan (complex_cells = 0:
/// an ASCII line in default colours; wide_cells = 0: no double-width repair).
/// A lazily blank row is logically empty while its first lazy_clear_width cells
/// may still hold stale plain content, wiped on first touch (materialize).
struct GridRow {
  std::vector<GridCell> cells;
  std::uint64_t styled_cells = 0;
  std::uint64_t linked_cells = 0;
  std::uint64_t wide_cells = 0;
  std::uint64_t complex_cells = 0;
  std::uint16_t used_width = 0;
  std::optional<std::uint16_t> wide_pad_col;
  std::uint16_t lazy_clear_width = 0;
  bool wrapped = false;
  bool lazily_blank = false;

  /// A lazily blank row of `cols` blank default cells.
  static GridRow blank(std::uint16_t cols);

  /// Wipes the stale cells of a lazily blank row before it is read or changed.
  void materialize() noexcept {
    if (lazily_blank) wipe_lazy_cells();
  }

  RowStats stats() const noexcept {
    return {styled_cells, linked_cells, wide_cells, complex_cells, used_width};
  }
  void set_stats(const RowStats& s) noexcept {
    styled_cells = s.styled_cells;
    linked_cells = s.linked_cells;
    wide_cells = s.wide_cells;
    complex_cells = s.complex_cells;
    used_width = s.used_width;
  }
  void clear_stats() noexcept { set_stats(RowStats{}); }

  /// Takes a cell's class out of the counters (each stops at 0).
  void subtract_class(const CellClass& c) noexcept {
    if (c.styled) styled_cells = sat_sub(styled_cells, 1);
    if (c.linked) linked_cells = sat_sub(linked_cells, 1);
    if (c.wide_part) wide_cells = sat_sub(wide_cells, 1);
    if (!c.plain) complex_cells = sat_sub(complex_cells, 1);
  }
  /// Adds a cell's class to the counters (each saturates).
  void add_class(const CellClass& c) noexcept {
    if (c.styled) styled_cells = sat_add(styled_cells, 1);
    if (c.linked) linked_cells = sat_add(linked_cells, 1);
    if (c.wide_part) wide_cells = sat_add(wide_cells, 1);
    if (!c.plain) complex_cells = sat_add(complex_cells, 1);
  }

  /// Replaces cell `col` while keeping every counter and used_width exact.
  /// `write` changes the cell in place; the old class is taken before it runs.
  template <typename Write>
  void update_cell(std::size_t col, Write&& write) {
    GridCell& cell = cells[col];
    const CellClass before = classify_cell(cell);
    const bool old_counted = cell.counts_for_width();
    const std::uint64_t old_end = col + (cell.wide ? 2 : 1);
    write(cell);
    const CellClass after = classify_cell(cell);
    subtract_class(before);
    add_class(after);
    note_cell_end(col, cell.counts_for_width(), old_counted, old_end);
  }

  /// Recomputes used_width over the whole row.
  void recompute_used_width() noexcept;

  /// Whether any cell holds a character (inline code point or text).
  bool holds_character() const noexcept;

  /// Whether the row is blank, unwrapped and without styled, linked or wide cells.
  bool is_clean() const noexcept {
    return !wrapped && used_width == 0 && styled_cells == 0 && linked_cells == 0 && wide_cells == 0;
  }

 private:
  void wipe_lazy_cells() noexcept;
  void note_cell_end(std::size_t col, bool counted, bool old_counted, std::uint64_t old_end);
};

}  // namespace plax::terminal
