#include "process/terminal/edit/line_feed.hpp"

#include <algorithm>

#include "process/terminal/grid/dirty_rows.hpp"
#include "process/terminal/grid/row_queries.hpp"
#include "process/terminal/grid/row_span_writes.hpp"
#include "process/terminal/grid/row_storage.hpp"

namespace plax::terminal {

namespace {

void require_map_covers_region(const ScreenGrid& screen) {
  if (screen.row_map.size() < static_cast<std::size_t>(screen.scroll_bottom) + 1) {
    fail_invariant("row map shorter than the scroll region");
  }
}

// Rotates row map entries [first, last] left by one.
void rotate_left_one(ScreenGrid& screen, std::size_t first, std::size_t last) {
  auto base = screen.row_map.begin();
  std::rotate(base + static_cast<std::ptrdiff_t>(first),
              base + static_cast<std::ptrdiff_t>(first + 1),
              base + static_cast<std::ptrdiff_t>(last + 1));
}

// Rotates row map entries [first, last] right by one.
void rotate_right_one(ScreenGrid& screen, std::size_t first, std::size_t last) {
  auto base = screen.row_map.begin();
  std::rotate(base + static_cast<std::ptrdiff_t>(first), base + static_cast<std::ptrdiff_t>(last),
              base + static_cast<std::ptrdiff_t>(last + 1));
}

void reset_mapped_row(ScreenGrid& screen, std::size_t r, std::uint16_t cols,
                      const CellStyle& template_style) {
  if (GridRow* row = screen.row_at(r)) add_row_work(screen, reset_row(*row, cols, template_style));
}

// Leaves `w` default cells, as assign(w, GridCell{}) does, blanking cells in place when
// the count is already right instead of copying a template into each.
void blank_cells(std::vector<GridCell>& cells, std::size_t w) {
  if (cells.size() != w) {
    cells.assign(w, GridCell{});
    return;
  }
  for (GridCell& c : cells) c.make_blank(CellStyle{});
}

// Retires the row at map entry 0 into the scroll-back with its statistics.
void retire_top_row(ScreenGrid& screen, std::uint16_t cols) {
  GridRow* row = screen.row_at(0);
  if (row == nullptr) return;
  RetiredRow retired = retire_row(*row, cols);
  const RowWork work = retired_line_work(retired.line ? &*retired.line : nullptr,
                                         retired.cells_moved, retired.width);
  if (retired.line) {
    screen.history.push_back(std::make_shared<const CompactLine>(std::move(*retired.line)));
    screen.pending_new = sat_add(screen.pending_new, 1);
  }
  screen.row_work.add(work);
}

void scroll_whole_primary(ScreenGrid& screen, std::uint16_t count, std::uint16_t cols,
                          const CellStyle& template_style) {
  const std::size_t rows = screen.screen_rows;
  const std::size_t m = std::min<std::size_t>(count, rows);
  if (m == 0) return;
  if (screen.row_hash_cache.present()) refresh_row_hashes(screen);

  bool render_survives = false;
  if (const RenderCache* rc = screen.render_cache.peek()) {
    render_survives = rc->history_len == screen.history_len() && rc->rows.size() == rows &&
                      rc->dirty.capacity() >= rows;
    if (!render_survives) screen.render_cache.discard();
  }

  for (std::size_t i = 0; i < m; ++i) {
    retire_top_row(screen, cols);
    if (rows >= 2) rotate_left_one(screen, 0, rows - 1);
    reset_mapped_row(screen, rows - 1, cols, template_style);
  }
  screen.history_generation = sat_add(screen.history_generation, 1);

  if (screen.row_hash_cache.present()) {
    bool rebuild = true;
    bool drop = false;
    {
      auto taken = screen.row_hash_cache.take();
      RowHashCache& cache = *taken.get();
      if (m < rows && cache.hashes.size() == rows) {
        rebuild = false;
        std::vector<std::uint64_t> fresh;
        for (std::size_t r = rows - m; r < rows && !drop; ++r) {
          const GridRow* row = screen.row_at(r);
          if (row == nullptr) drop = true;
          if (!drop) fresh.push_back(row_hash(*row));
        }
        if (!drop) {
          cache.hashes.erase(cache.hashes.begin(),
                             cache.hashes.begin() + static_cast<std::ptrdiff_t>(m));
          cache.hashes.insert(cache.hashes.end(), fresh.begin(), fresh.end());
          cache.dirty.clear_all();
          cache.last_marked.reset();
          cache.history_len = screen.history_len();
        }
      }
    }
    if (rebuild || drop) screen.row_hash_cache.discard();
    if (rebuild) refresh_row_hashes(screen);
  }

  if (render_survives && screen.render_cache.present()) {
    bool discard = true;
    {
      auto taken = screen.render_cache.take();
      RenderCache& cache = *taken.get();
      if (cache.rows.size() == rows && cache.dirty.capacity() >= rows && m < rows) {
        discard = false;
        std::rotate(cache.rows.begin(), cache.rows.begin() + static_cast<std::ptrdiff_t>(m),
                    cache.rows.end());
        cache.dirty.shift_down(m);
        for (std::size_t r = rows - m; r < rows; ++r) cache.dirty.set(r);
        cache.dirty.clear_from(rows);
        cache.last_marked.reset();
        cache.history_len = screen.history_len();
      }
    }
    if (discard) screen.render_cache.discard();
  }
}

}  // namespace

RowWork retired_line_work(const CompactLine* line, bool cells_moved, std::uint64_t width) {
  RowWork work;
  work[cells_moved ? RowWorkCounter::retired_moved : RowWorkCounter::retired_in_place] = 1;
  work[RowWorkCounter::retired_width] = width;
  if (line != nullptr) {
    switch (line->form.index()) {
      case 0:
        work[RowWorkCounter::ascii_lines] = 1;
        break;
      case 1:
        work[RowWorkCounter::styled_ascii_lines] = 1;
        work[RowWorkCounter::lines_with_runs] = 1;
        break;
      case 2:
      case 3:
        work[RowWorkCounter::linked_or_runs_lines] = 1;
        work[RowWorkCounter::lines_with_runs] = 1;
        break;
      default:
        work[RowWorkCounter::cells_lines] = 1;
        break;
    }
    work[RowWorkCounter::retired_runs] = line->span_count();
  }
  return work;
}

std::uint64_t row_line_width(const GridRow& row) noexcept {
  if (row.wide_pad_col) return std::max<std::uint64_t>(*row.wide_pad_col, 1);
  return std::max<std::uint64_t>(std::min<std::uint64_t>(row.used_width, row.cells.size()), 1);
}

std::uint64_t compact_line_width(const CompactLine& line) noexcept {
  struct Visitor {
    std::uint64_t operator()(const CompactLine::Ascii& f) const { return f.text.size(); }
    std::uint64_t operator()(const CompactLine::StyledAscii& f) const {
      std::uint64_t n = 0;
      for (const StyleSpan& s : f.spans) n += s.length;
      return n;
    }
    std::uint64_t operator()(const CompactLine::LinkedAscii& f) const {
      std::uint64_t n = 0;
      for (const LinkSpan& s : f.spans) n += s.length;
      return n;
    }
    std::uint64_t operator()(const CompactLine::Runs& f) const {
      std::uint64_t n = 0;
      for (const LineRun& r : f.runs) n += count_code_points(r.text);
      return n;
    }
    std::uint64_t operator()(const CompactLine::Cells& f) const {
      std::uint64_t n = f.cells.size();
      for (const GridCell& c : f.cells) n += c.wide ? 1 : 0;
      return n;
    }
  };
  return std::visit(Visitor{}, line.form);
}

void index_line(ScreenGrid& screen, std::uint16_t cols, bool feed_history) {
  LfContinuation value;
  const GridRow* here = screen.cursor_row_ptr();
  if (here != nullptr && !here->wrapped && !here->holds_character() &&
      screen.lf_continuation.is_set()) {
    value = screen.lf_continuation;
  } else if (screen.cursor_col == 0) {
    value = LfContinuation::of_columns(0);
  } else {
    std::uint64_t sum = screen.cursor_col;
    const std::uint64_t h = screen.history_len();
    std::uint64_t a = screen.cursor_absolute_row();
    while (a > 0) {
      --a;
      bool wrapped = false;
      std::uint64_t width = 0;
      if (a >= h) {
        const GridRow* row = screen.row_at(a - h);
        if (row == nullptr) break;
        wrapped = row->wrapped;
        if (wrapped) width = row_line_width(*row);
      } else {
        const CompactLine& line = *screen.history[a];
        wrapped = line.wrapped;
        if (wrapped) width = compact_line_width(line);
      }
      if (!wrapped) break;
      sum = sat_add(sum, width);
    }
    value = LfContinuation::of_columns(sum);
  }

  const bool in_region = screen.cursor_in_region();
  const std::uint16_t next = sat_add16(screen.cursor_row, 1);
  const std::uint16_t limit =
      in_region ? screen.scroll_bottom
                : (screen.screen_rows == 0 ? std::uint16_t{0}
                                           : static_cast<std::uint16_t>(screen.screen_rows - 1));
  std::uint16_t overflow = 0;
  if (next > limit) {
    screen.cursor_row = limit;
    overflow = static_cast<std::uint16_t>(next - limit);
  } else {
    screen.cursor_row = next;
  }
  if (in_region) scroll_up(screen, overflow, cols, feed_history);

  const GridRow* landed = screen.cursor_row_ptr();
  if (landed != nullptr && !landed->wrapped && !landed->holds_character()) {
    screen.lf_continuation = value;
  } else {
    screen.lf_continuation.clear();
  }
}

void scroll_up(ScreenGrid& screen, std::uint16_t count, std::uint16_t cols, bool feed_history) {
  require_map_covers_region(screen);
  if (count != 0) screen.lf_continuation.clear();
  const CellStyle template_style = screen.pen;
  const std::size_t rows = screen.screen_rows;
  const std::size_t top = screen.scroll_top;
  const std::size_t bottom = screen.scroll_bottom;

  if (feed_history && top == 0 && bottom + 1 == rows) {
    scroll_whole_primary(screen, count, cols, template_style);
    return;
  }
  discard_row_caches(screen);
  if (feed_history && top == 0) {
    const std::size_t m = std::min<std::size_t>(count, rows);
    if (m == 0) return;
    for (std::size_t i = 0; i < m; ++i) {
      retire_top_row(screen, cols);
      if (bottom > 0) rotate_left_one(screen, 0, bottom);
      reset_mapped_row(screen, bottom, cols, template_style);
    }
    screen.history_generation = sat_add(screen.history_generation, 1);
    return;
  }
  const std::size_t k = top >= rows ? 0 : std::min<std::size_t>(count, rows - top);
  for (std::size_t i = 0; i < k; ++i) {
    if (top < bottom) rotate_left_one(screen, top, bottom);
    reset_mapped_row(screen, bottom, cols, template_style);
  }
}

void scroll_down(ScreenGrid& screen, std::uint16_t count, std::uint16_t cols) {
  if (count != 0) screen.lf_continuation.clear();
  const CellStyle template_style = screen.pen;
  discard_row_caches(screen);
  const std::size_t rows = screen.screen_rows;
  const std::size_t top = screen.scroll_top;
  const std::size_t bottom = screen.scroll_bottom;
  const std::size_t k = top >= rows ? 0 : std::min<std::size_t>(count, rows - top);
  if (k == 0 || screen.row_map.size() <= top) return;
  if (top < bottom) require_map_covers_region(screen);
  for (std::size_t i = 0; i < k; ++i) {
    if (top < bottom) rotate_right_one(screen, top, bottom);
    reset_mapped_row(screen, top, cols, template_style);
  }
}

RowWork reset_row(GridRow& row, std::uint16_t cols, const CellStyle& template_style) {
  const std::size_t w = std::max<std::uint16_t>(cols, 1);
  RowWork work;
  const TerminalColor bg = template_style.bg_color;
  if (bg.is_default() && row.lazily_blank && !row.wrapped && row.cells.size() == w) {
    work[RowWorkCounter::lazy_resets] = 1;
    return work;
  }
  row.materialize();
  std::size_t content = std::min<std::size_t>(row.used_width, row.cells.size());
  if (content == 0 && row.wrapped) content = 1;
  // Linked blank cells do not count toward used_width, so they need the whole row wiped too.
  if (row.wide_cells > 0 || row.linked_cells > 0) content = row.cells.size();
  row.wide_pad_col.reset();
  resize_row_cells(row, w, GridCell{});

  if (!bg.is_default()) {
    CellStyle fill;
    fill.bg_color = bg;
    for (GridCell& c : row.cells) c.make_blank(fill);
    row.styled_cells = w;
    row.linked_cells = 0;
    row.wide_cells = 0;
    row.complex_cells = w;
    row.used_width = clamp16(w);
    row.lazily_blank = false;
    work[RowWorkCounter::background_fills] = 1;
    work[RowWorkCounter::cells_filled] = w;
  } else {
    const std::size_t wiped = std::min(content, row.cells.size());
    for (std::size_t i = 0; i < wiped; ++i) row.cells[i].make_blank(CellStyle{});
    row.clear_stats();
    row.lazily_blank = true;
    row.lazy_clear_width = 0;
    work[RowWorkCounter::lazy_resets] = 1;
    work[RowWorkCounter::cells_wiped] = wiped;
  }
  row.wrapped = false;
  row.wide_pad_col.reset();
  return work;
}

RetiredRow retire_row(GridRow& row, std::uint16_t cols) {
  const std::size_t n = row.cells.size();
  const std::size_t used = std::min<std::size_t>(row.used_width, n);
  std::size_t e = used;
  if (row.wrapped) e = row.wide_pad_col ? *row.wide_pad_col : std::max<std::size_t>(used, 1);
  e = std::min(e, n);
  RetiredRow out;
  out.width = (used == 0 && row.wrapped) ? 1 : used;
  const std::size_t w = std::max<std::uint16_t>(cols, 1);

  if (row.wide_cells > 0) {
    row.materialize();
    row.wide_pad_col.reset();
    // The spacer after each double-width cell stays behind: count the cells that move
    // first, so that the line's cells are allocated once at their final size.
    std::size_t kept = 0;
    bool after_wide = false;
    for (std::size_t i = 0; i < e; ++i) {
      const GridCell& c = row.cells[i];
      if (after_wide && c.wide_spacer) {
        after_wide = false;
        continue;
      }
      after_wide = c.wide;
      ++kept;
    }
    std::vector<GridCell> moved;
    moved.reserve(kept);
    after_wide = false;
    for (std::size_t i = 0; i < e; ++i) {
      GridCell& c = row.cells[i];
      if (after_wide && c.wide_spacer) {
        after_wide = false;
        continue;
      }
      after_wide = c.wide;
      moved.push_back(std::move(c));
    }
    out.line = encode_compact_line(std::move(moved), row.wrapped);
    out.cells_moved = true;
    blank_cells(row.cells, w);
  } else {
    bool direct = row.complex_cells == 0 && n >= e;
    std::string text;
    if (direct) {
      text.reserve(e);
      for (std::size_t i = 0; i < e && direct; ++i) {
        const GridCell& c = row.cells[i];
        if (row.lazily_blank) {
          text.push_back(' ');
        } else if (c.inline_char) {
          direct = c.inline_code < 0x80;
          text.push_back(static_cast<char>(c.inline_code));
        } else if (c.text.empty()) {
          text.push_back(' ');
        } else {
          text.push_back(c.text.view()[0]);
        }
      }
    }
    if (direct) {
      if (e == 0 && row.wrapped) text = " ";
      out.line = CompactLine{CompactLine::Ascii{std::move(text)}, row.wrapped};
    } else {
      row.materialize();
      out.line = encode_compact_line(std::span<const GridCell>(row.cells.data(), e), row.wrapped);
    }

    const std::size_t u = out.width;
    const bool styled_line = std::holds_alternative<CompactLine::StyledAscii>(out.line->form);
    if (n == w && (row.complex_cells == 0 ||
                   (styled_line && row.styled_cells > 0 && row.linked_cells == 0 && u > 0))) {
      // A row that was already lazily blank still hides its older stale cells.
      const std::uint16_t stale = row.lazily_blank ? row.lazy_clear_width : 0;
      row.lazily_blank = true;
      row.lazy_clear_width = std::max(stale, clamp16(std::min(u, w)));
      row.wrapped = false;
      row.wide_pad_col.reset();
      row.clear_stats();
      return out;
    }
    if (n == w && row.linked_cells == 0 && !(u == 0 && row.complex_cells > 0)) {
      for (std::size_t i = 0; i < std::min(u, w); ++i) row.cells[i].make_blank(CellStyle{});
    } else {
      blank_cells(row.cells, w);
    }
  }
  row.wrapped = false;
  row.wide_pad_col.reset();
  row.clear_stats();
  row.lazily_blank = true;
  row.lazy_clear_width = 0;
  return out;
}

}  // namespace plax::terminal
