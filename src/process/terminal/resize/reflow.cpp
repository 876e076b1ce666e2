#include "process/terminal/resize/reflow.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <span>

#include "process/terminal/grid/dirty_rows.hpp"
#include "process/terminal/grid/row_storage.hpp"
#include "process/terminal/resize/reflow_lines.hpp"

namespace plax::terminal {

namespace {

std::uint64_t cell_width(const GridCell& cell) noexcept { return cell.wide ? 2 : 1; }

// A row shows a character somewhere (a lazily blank row shows nothing, whatever it holds).
bool row_shows_character(const GridRow& row) noexcept {
  if (row.lazily_blank) return false;
  return std::any_of(row.cells.begin(), row.cells.end(),
                     [](const GridCell& c) { return c.has_content(); });
}

// One line of text as the program wrote it, joined across soft wraps.
struct LogicalLine {
  std::vector<GridCell> cells;
  std::uint64_t width = 0;
  bool cursor_here = false;
  std::uint64_t cursor_offset = 0;
  bool cursor_pending = false;

  void append(std::vector<GridCell>&& more) {
    cells.reserve(cells.size() + more.size());
    for (GridCell& cell : more) {
      if (cell.wide_spacer) continue;
      width += cell_width(cell);
      cells.push_back(std::move(cell));
    }
  }
};

// Splits logical lines into rows of the new width. Rows that can no longer reach the
// screen (more than `screen_rows` rows follow them) are turned into scroll-back lines
// at once, so a long scroll-back is never held as full rows.
class Rewrapper {
 public:
  Rewrapper(std::uint16_t width, std::uint16_t screen_rows) : w_(width), r_(screen_rows) {}

  // False when a cell cannot fit in a row at all (double width at width 1).
  bool add(LogicalLine&& line) {
    start_row();
    std::uint16_t a = 0;
    std::uint64_t logical = 0;
    const bool want_cursor = line.cursor_here;
    bool placed = false;
    auto place = [&](std::uint16_t col) {
      cursor_ = CursorPlace{current_index(), col};
      placed = true;
    };
    for (GridCell& cell : line.cells) {
      const std::uint64_t w = cell_width(cell);
      if (w > w_) return false;
      if (std::uint64_t{w_} - a < w) {
        if (a < w_) current().wide_pad_col = a;
        finish_row(true);
        start_row();
        a = 0;
      }
      if (want_cursor && !placed && !line.cursor_pending && logical == line.cursor_offset) {
        place(a);
      }
      store(a, std::move(cell));
      a = static_cast<std::uint16_t>(a + w);
      logical += w;
      if (want_cursor && !placed && line.cursor_pending && logical == line.cursor_offset) {
        place(a);
      }
    }
    if (want_cursor && !placed) {
      if (line.cursor_offset == logical) {
        place(a);
      } else if (line.cursor_offset > logical) {
        walk_blank_columns(line.cursor_offset - logical, line.cursor_pending, a, place);
      }
      // An offset inside a double-width character leaves the cursor unplaced.
    }
    finish_row(false);
    retire_settled_rows();
    return true;
  }

  // The screen rows (padded to the screen height) and the scroll-back above them.
  struct Result {
    std::deque<SharedCompactLine> history;
    std::vector<GridRow> rows;
    std::uint64_t first_screen_index = 0;
  };
  Result finish() {
    while (open_.size() < r_) open_.push_back(GridRow::blank(w_));
    retire_settled_rows();
    Result out;
    out.history = std::move(history_);
    out.first_screen_index = first_index_;
    out.rows.assign(std::make_move_iterator(open_.begin()), std::make_move_iterator(open_.end()));
    return out;
  }

  struct CursorPlace {
    std::uint64_t row = 0;
    std::uint16_t col = 0;
  };
  const std::optional<CursorPlace>& cursor() const noexcept { return cursor_; }

 private:
  GridRow& current() { return open_.back(); }
  std::uint64_t current_index() const noexcept { return first_index_ + open_.size() - 1; }

  void start_row() { open_.push_back(GridRow::blank(w_)); }

  void finish_row(bool wrapped) {
    GridRow& row = current();
    row.wrapped = wrapped;
    if (!row.lazily_blank) row.set_stats(compute_row_stats(row));
  }

  void store(std::uint16_t col, GridCell&& cell) {
    GridRow& row = current();
    row.lazily_blank = false;
    row.lazy_clear_width = 0;
    const bool wide = cell.wide;
    row.cells[col] = std::move(cell);
    if (wide) {
      GridCell& spacer = row.cells[col + 1u];
      spacer.make_blank(CellStyle{});
      spacer.wide_spacer = true;
    }
  }

  // Keeps a cursor that stood beyond the end of its line the same distance away.
  template <typename Place>
  void walk_blank_columns(std::uint64_t d, bool pending, std::uint16_t& a, Place& place) {
    while (d != 0) {
      if (a == w_) {
        finish_row(true);
        start_row();
        a = 0;
      }
      const std::uint64_t room = w_ - a;
      if (d < room) {
        place(static_cast<std::uint16_t>(a + d));
        return;
      }
      if (d == room && pending) {
        place(w_);
        return;
      }
      finish_row(true);
      start_row();
      a = 0;
      d -= room;
      if (d == 0) place(0);
    }
  }

  void retire_settled_rows() {
    while (open_.size() > r_) {
      const GridRow& row = open_.front();
      const std::size_t cw = std::min<std::size_t>(row_content_width(row), row.cells.size());
      history_.push_back(std::make_shared<const CompactLine>(
          encode_compact_line(std::span<const GridCell>(row.cells.data(), cw), row.wrapped)));
      open_.pop_front();
      ++first_index_;
    }
  }

  std::uint16_t w_;
  std::size_t r_;
  std::deque<GridRow> open_;
  std::uint64_t first_index_ = 0;
  std::deque<SharedCompactLine> history_;
  std::optional<CursorPlace> cursor_;
};

// The screen's own state that the reflow does not recompute.
void copy_screen_state(const ScreenGrid& p, ScreenGrid& out) {
  out.history_generation = p.history_generation;
  out.cursor_shape = p.cursor_shape;
  out.origin_mode = p.origin_mode;
  out.cursor_visible = p.cursor_visible;
  out.pen = p.pen;
  out.pen_link = p.pen_link;
  out.link_intern = p.link_intern;
  out.saved_pen = p.saved_pen;
  out.saved_link = p.saved_link;
  out.row_work = p.row_work;
  out.kitty_flags_stack = p.kitty_flags_stack;
  out.kitty_flags = p.kitty_flags;
  out.kitty_stack_depth = p.kitty_stack_depth;
  out.modify_other_keys = p.modify_other_keys;
  out.mouse_mode = p.mouse_mode;
  out.mouse_encoding = p.mouse_encoding;
  out.app_keypad = p.app_keypad;
  out.app_cursor = p.app_cursor;
  out.alternate_scroll = p.alternate_scroll;
  out.autowrap = p.autowrap;
  out.insert_mode = p.insert_mode;
  out.newline_mode = p.newline_mode;
  out.reverse_wrap = p.reverse_wrap;
  out.focus_reporting = p.focus_reporting;
  out.synchronized_output = p.synchronized_output;
  out.mouse_shift_capture = p.mouse_shift_capture;
  out.bracketed_paste = p.bracketed_paste;
  out.charset_g0 = p.charset_g0;
  out.charset_g1 = p.charset_g1;
  out.active_charset = p.active_charset;
  out.saved_origin_mode = p.saved_origin_mode;
  out.saved_charset_g0 = p.saved_charset_g0;
  out.saved_charset_g1 = p.saved_charset_g1;
  out.saved_active_charset = p.saved_active_charset;
  out.saved_cursor_valid = p.saved_cursor_valid;
}

}  // namespace

std::uint16_t row_content_width(const GridRow& row) noexcept {
  if (row.wrapped && row.wide_pad_col) return *row.wide_pad_col;
  const std::uint16_t used = clamp16(std::min<std::uint64_t>(row.used_width, row.cells.size()));
  return used == 0 && row.wrapped ? std::uint16_t{1} : used;
}

void fit_tab_stops(std::vector<std::uint8_t>& tab_stops, std::uint16_t cols) {
  const std::size_t want = cols;
  if (tab_stops.size() > want) {
    tab_stops.resize(want);
    return;
  }
  for (std::size_t c = tab_stops.size(); c < want; ++c) {
    tab_stops.push_back(c != 0 && c % 8 == 0 ? 1 : 0);
  }
}

std::optional<ScreenGrid> reflow_screen(const ScreenGrid& p, std::uint16_t rows,
                                        std::uint16_t cols) {
  const std::uint16_t R = std::max<std::uint16_t>(rows, 1);
  const std::uint16_t W = std::max<std::uint16_t>(cols, 1);
  const std::uint16_t c = p.cursor_screen_row();
  const GridRow* first = p.row_at(0);
  const GridRow* cursor_source = p.row_at(c);

  // A screen rebuilt from a screen model knows no continuation value: with the cursor on
  // a blank line there is nothing to place it by once the width changes.
  if ((first == nullptr || first->cells.size() != W) &&
      p.lf_continuation.kind() == LfContinuation::Kind::screen_model_mark &&
      cursor_source != nullptr && !cursor_source->wrapped && !row_shows_character(*cursor_source)) {
    return std::nullopt;
  }

  // Blank rows below the cursor are padding, not content.
  std::size_t n = p.screen_rows;
  while (n > 0 && n - 1 > c) {
    const GridRow* row = p.row_at(n - 1);
    if (row == nullptr || !row->is_clean()) break;
    --n;
  }

  Rewrapper out(W, R);
  LogicalLine line;
  std::uint64_t cursor_offset = 0;
  bool cursor_seen = false;
  auto close_line = [&]() {
    const bool ok = out.add(std::move(line));
    line = LogicalLine{};
    return ok;
  };

  for (const SharedCompactLine& scrolled : p.history) {
    line.append(expand_compact_line_cells(*scrolled));
    if (!scrolled->wrapped && !close_line()) return std::nullopt;
  }
  for (std::size_t r = 0; r < n; ++r) {
    const GridRow* row = p.row_at(r);
    if (row == nullptr) continue;
    if (r == c) {
      line.cursor_here = true;
      cursor_seen = true;
      if (row->wrapped || row_shows_character(*row)) {
        line.cursor_offset = line.width + p.cursor_col;
        line.cursor_pending = p.cursor_col >= W;
      } else {
        line.cursor_offset = p.lf_continuation.kind() == LfContinuation::Kind::columns
                                 ? p.lf_continuation.columns()
                                 : line.width + p.cursor_col;
        line.cursor_pending = false;
      }
      cursor_offset = line.cursor_offset;
    }
    const std::uint16_t cw = row_content_width(*row);
    const CompactRowDescription source = row->lazily_blank
                                             ? CompactRowDescription::blank(cw)
                                             : CompactRowDescription::slice(row->cells, cw);
    line.append(cells_for_compact_line(source, row->wrapped));
    if (!row->wrapped && !close_line()) return std::nullopt;
  }
  if ((!line.cells.empty() || line.cursor_here) && !close_line()) return std::nullopt;

  const std::optional<Rewrapper::CursorPlace> place = out.cursor();
  Rewrapper::Result result = out.finish();

  ScreenGrid next;
  copy_screen_state(p, next);
  next.history = std::move(result.history);
  next.rows = std::move(result.rows);
  next.row_map.resize(next.rows.size());
  for (std::size_t i = 0; i < next.row_map.size(); ++i) next.row_map[i] = i;
  next.screen_rows = R;

  // Scroll region: a region that reached the last row keeps reaching it.
  const std::uint16_t top = std::min<std::uint16_t>(p.scroll_top, R - 1);
  std::uint16_t bottom = p.scroll_bottom == p.screen_rows - 1
                             ? static_cast<std::uint16_t>(R - 1)
                             : std::min<std::uint16_t>(p.scroll_bottom, R - 1);
  if (bottom < top) {
    next.scroll_top = 0;
    bottom = static_cast<std::uint16_t>(R - 1);
  } else {
    next.scroll_top = top;
  }
  next.scroll_bottom = bottom;

  bool on_cursor_line = false;
  if (place) {
    const std::uint64_t m = result.first_screen_index;
    const std::uint64_t row = place->row > m ? place->row - m : 0;
    next.cursor_row = static_cast<std::uint16_t>(std::min<std::uint64_t>(row, R - 1));
    next.cursor_col = std::min(place->col, W);
    on_cursor_line = place->row >= m && place->row - m == next.cursor_row;
  } else {
    next.cursor_row = 0;
    next.cursor_col = 0;
  }
  if (next.origin_mode) {
    const std::uint16_t clamped = std::clamp(next.cursor_row, next.scroll_top, next.scroll_bottom);
    if (clamped != next.cursor_row) on_cursor_line = false;
    next.cursor_row = clamped;
  }

  next.saved_cursor_row = std::min<std::uint16_t>(p.saved_cursor_row, R - 1);
  next.saved_cursor_col = std::min(p.saved_cursor_col, W);

  const GridRow* cursor_row = next.row_at(next.cursor_row);
  if (cursor_seen && on_cursor_line && cursor_row != nullptr && !cursor_row->wrapped &&
      !row_shows_character(*cursor_row)) {
    next.lf_continuation = p.lf_continuation.kind() == LfContinuation::Kind::screen_model_mark
                               ? LfContinuation::screen_model_mark()
                               : LfContinuation::of_columns(cursor_offset);
  }
  return next;
}

bool reflow_primary_screen(TerminalGrid& grid, std::uint16_t rows, std::uint16_t cols) {
  const std::uint16_t R = std::max<std::uint16_t>(rows, 1);
  const std::uint16_t W = std::max<std::uint16_t>(cols, 1);
  std::optional<ScreenGrid> next = reflow_screen(grid.primary, R, W);
  if (!next) return false;
  const ScreenGrid& old = grid.primary;
  // The cursor saved on entering the alternate screen is where the user returns to; it
  // must follow the text it stood on.
  if (grid.alternate && grid.alternate_1049_active && old.saved_cursor_valid &&
      old.saved_cursor_row == old.cursor_row && old.saved_cursor_col == old.cursor_col) {
    next->saved_cursor_row = next->cursor_row;
    next->saved_cursor_col = next->cursor_col;
  }
  grid.rows = R;
  grid.cols = W;
  fit_tab_stops(grid.tab_stops, W);
  grid.primary = std::move(*next);
  invalidate_grid(grid.primary, GridInvalidationCause::resize_reflow);
  return true;
}

}  // namespace plax::terminal
