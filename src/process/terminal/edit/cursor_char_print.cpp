#include "process/terminal/edit/cursor_char_print.hpp"

#include <algorithm>
#include <vector>

#include "common/unicode_text.hpp"
#include "process/terminal/edit/line_feed.hpp"
#include "process/terminal/grid/dirty_rows.hpp"
#include "process/terminal/grid/row_cell_writes.hpp"
#include "process/terminal/grid/row_span_writes.hpp"
#include "vt/cell_text_limit.hpp"
#include "vt/char_width.hpp"

namespace plax::terminal {

namespace {

// Code point buffers of runs longer than this are released after use.
constexpr std::size_t kKeptScratch = 4096;

constexpr char32_t kDecGraphics[31] = {
    0x25C6, 0x2592, 0,      0,      0,      0,      0x00B0, 0x00B1, 0,      0,      0x2518,
    0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524,
    0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};

std::uint16_t width_of(std::uint16_t cols) { return std::max<std::uint16_t>(cols, 1); }

// Moves the cursor to column 0 of the next row, scrolling the region when the
// cursor started inside it and passes its bottom.
void move_to_next_line(ScreenGrid& screen, std::uint16_t cols, bool feed_history) {
  const bool in_region = screen.cursor_in_region();
  const std::uint16_t next = sat_add16(screen.cursor_row, 1);
  const std::uint16_t limit =
      in_region ? screen.scroll_bottom
                : static_cast<std::uint16_t>(screen.screen_rows == 0 ? 0 : screen.screen_rows - 1);
  std::uint16_t overflow = 0;
  if (next > limit) {
    screen.cursor_row = limit;
    overflow = static_cast<std::uint16_t>(next - limit);
  } else {
    screen.cursor_row = next;
  }
  if (in_region) scroll_up(screen, overflow, cols, feed_history);
  screen.lf_continuation.clear();
  screen.cursor_col = 0;
}

bool last_cell_holds_something(const GridRow& row, std::uint16_t w) {
  if (row.lazily_blank || row.cells.size() <= static_cast<std::size_t>(w - 1)) return false;
  const GridCell& last = row.cells[w - 1];
  return last.has_content() || last.wide_spacer;
}

void advance_after(ScreenGrid& screen, std::uint16_t c, int width, std::uint16_t w) {
  screen.lf_continuation.clear();
  const std::uint16_t end = sat_add16(c, static_cast<std::uint64_t>(width));
  screen.cursor_col = screen.autowrap ? std::min(end, w) : std::min<std::uint16_t>(end, w - 1);
}

// A zero-width character joins the cell before the cursor.
void attach_to_previous(ScreenGrid& screen, char32_t cp, std::uint16_t w) {
  std::uint16_t target_row = screen.cursor_screen_row();
  std::uint16_t target_col = 0;
  if (screen.cursor_col > 0) {
    const GridRow* row = screen.row_at(target_row);
    target_col = static_cast<std::uint16_t>(screen.cursor_col - 1);
    if (screen.cursor_col != 1 && row != nullptr && !row->lazily_blank &&
        target_col < row->cells.size() && row->cells[target_col].wide_spacer) {
      target_col = static_cast<std::uint16_t>(screen.cursor_col - 2);
    }
  } else {
    if (screen.cursor_row == 0) return;
    const GridRow* above = screen.row_at(static_cast<std::uint64_t>(target_row) - 1);
    if (above == nullptr || !above->wrapped) return;
    target_row = static_cast<std::uint16_t>(target_row - 1);
    target_col = static_cast<std::uint16_t>(w - 1);
    if (w >= 2 && !above->lazily_blank && target_col < above->cells.size() &&
        above->cells[target_col].wide_spacer) {
      target_col = static_cast<std::uint16_t>(w - 2);
    }
    if (w == 1) target_col = 0;
  }
  mark_row_dirty(screen, sat_add(screen.history_len(), target_row));
  GridRow* row = screen.row_at(target_row);
  if (row == nullptr) return;
  row->materialize();
  if (row->wide_pad_col == target_col) row->wide_pad_col.reset();
  if (target_col >= row->cells.size()) return;
  std::string more;
  text::append_utf8(more, cp);
  const GridCell& held = row->cells[target_col];
  // A mark that would take the cell past the cap is dropped, so a flood of marks cannot
  // grow one cell without bound.
  const std::size_t held_bytes = held.inline_char ? 1 : held.text.size();  // inline is ASCII
  if (!vt::cell_text_accepts(held_bytes, more.size())) return;
  row->update_cell(target_col, [&](GridCell& c) {
    if (c.inline_char) {
      std::string text;
      text::append_utf8(text, c.inline_code);
      c.text.assign(text);
      c.inline_char = false;
      c.inline_code = 0;
    }
    c.text.append(more);
  });
  if (target_row == screen.cursor_screen_row()) screen.lf_continuation.clear();
}

bool printable_for_repeat(char32_t cp) {
  return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && display_width(cp) != 0);
}

}  // namespace

int display_width(char32_t cp) noexcept { return cp < 0x80 ? 1 : vt::char_display_width(cp); }

char32_t map_dec_graphics(char32_t cp) noexcept {
  if (cp < 0x60 || cp > 0x7E) return cp;
  const char32_t mapped = kDecGraphics[cp - 0x60];
  return mapped == 0 ? cp : mapped;
}

void wrap_at_right_margin(ScreenGrid& screen, std::uint16_t cols, int width, bool feed_history) {
  const std::uint16_t w = width_of(cols);
  const int last = static_cast<int>(w) - width;
  if (!screen.autowrap) {
    screen.lf_continuation.clear();
    screen.cursor_col =
        static_cast<std::uint16_t>(std::min<int>(screen.cursor_col, std::max(last, 0)));
    return;
  }
  if (screen.cursor_col > last) {
    GridRow* row = screen.cursor_row_ptr();
    if (row != nullptr && last_cell_holds_something(*row, w)) {
      row->wrapped = true;
      mark_row_dirty(screen, screen.cursor_absolute_row());
      move_to_next_line(screen, cols, feed_history);
    }
  }
  if (screen.cursor_col > last) {
    if (width == 2 && screen.cursor_col == w - 1) {
      if (GridRow* row = screen.cursor_row_ptr()) {
        row->materialize();
        row->wide_pad_col = static_cast<std::uint16_t>(w - 1);
        row->wrapped = true;
        mark_row_dirty(screen, screen.cursor_absolute_row());
      }
    }
    move_to_next_line(screen, cols, feed_history);
  }
}

void put_ascii_char(ScreenGrid& screen, std::uint8_t ch, std::uint16_t cols, bool feed_history) {
  const std::uint16_t w = width_of(cols);
  wrap_at_right_margin(screen, cols, 1, feed_history);
  const std::uint16_t c = std::min<std::uint16_t>(screen.cursor_col, w - 1);
  const std::uint64_t abs = screen.cursor_absolute_row();
  mark_row_dirty(screen, abs);
  if (GridRow* row = screen.cursor_row_ptr()) {
    if (screen.insert_mode) {
      insert_blank_cells(*row, c, 1, w, screen.pen.bg_color);
      clear_wide_fragments(screen, abs, c, 1, w);
      write_char_cell(*row, c, ch, screen.pen, screen.pen_link, false);
    } else if (screen.pen_link) {
      clear_wide_fragments(screen, abs, c, 1, w);
      write_char_cell(*row, c, ch, screen.pen, screen.pen_link, false);
    } else if (!write_cell(*row, c, ch, screen.pen)) {
      clear_wide_fragments(screen, abs, c, 1, w);
      write_char_cell(*row, c, ch, screen.pen, SharedLink(), false);
    }
  }
  advance_after(screen, c, 1, w);
}

bool put_char(ScreenGrid& screen, char32_t cp, std::uint16_t cols, bool feed_history) {
  const std::uint16_t w = width_of(cols);
  int width = 1;
  if (cp >= 0x80) {
    if (cp < 0xA0) return true;
    width = display_width(cp);
    if (width == 0) {
      attach_to_previous(screen, cp, w);
      return true;
    }
    if (width > w) return false;
  }
  wrap_at_right_margin(screen, cols, width, feed_history);
  const std::uint16_t c = std::min<std::uint16_t>(screen.cursor_col, w - 1);
  const std::uint64_t abs = screen.cursor_absolute_row();
  mark_row_dirty(screen, abs);
  GridRow* row = screen.cursor_row_ptr();
  if (width == 1 && !screen.insert_mode && !screen.pen_link && row != nullptr) {
    row->materialize();
    if (c < row->cells.size() && !row->cells[c].wide && !row->cells[c].wide_spacer) {
      write_code_point_cell(*row, c, cp, screen.pen);
      advance_after(screen, c, 1, w);
      return true;
    }
  }
  if (row != nullptr) {
    const auto span = static_cast<std::uint16_t>(width);
    if (screen.insert_mode) insert_blank_cells(*row, c, span, w, screen.pen.bg_color);
    clear_wide_fragments(screen, abs, c, span, w);
    write_char_cell(*row, c, cp, screen.pen, screen.pen_link, width == 2);
    if (width == 2) make_wide_spacer(*row, static_cast<std::uint16_t>(c + 1));
  }
  advance_after(screen, c, width, w);
  return true;
}

bool print_code_point(TerminalGrid& grid, char32_t cp) {
  if (cp == 0xFFFD || (cp >= 0x80 && cp <= 0x9F)) return true;
  ScreenGrid& screen = grid.active();
  const bool feed = grid.feed_history();
  char32_t printed = cp;
  if (screen.active_charset_kind() == Charset::dec_graphics) {
    printed = map_dec_graphics(cp);
  } else if (cp >= 0x20 && cp <= 0x7E) {
    put_ascii_char(screen, static_cast<std::uint8_t>(cp), grid.cols, feed);
    grid.last_printed = cp;
    return true;
  }
  if (!put_char(screen, printed, grid.cols, feed)) return false;
  if (printable_for_repeat(printed)) grid.last_printed = printed;
  return true;
}

bool print_ascii_char(TerminalGrid& grid, std::uint8_t byte) {
  ScreenGrid& screen = grid.active();
  const bool feed = grid.feed_history();
  if (screen.active_charset_kind() == Charset::dec_graphics) {
    const char32_t printed = map_dec_graphics(byte);
    if (!put_char(screen, printed, grid.cols, feed)) return false;
    if (printable_for_repeat(printed)) grid.last_printed = printed;
    return true;
  }
  put_ascii_char(screen, byte, grid.cols, feed);
  grid.last_printed = byte;
  return true;
}

namespace {

// Writes one-column characters from the cursor, a row segment at a time, wrapping at the
// right margin as single prints would; needs autowrap, no insert mode and no link.
// Returns how many were written: the rest when a segment is blocked by a double-width
// character (nothing of that segment is written) or its row is missing (`row_missing`).
// `stats` gets the narrow-run counters when given.
std::size_t write_narrow_segments(TerminalGrid& grid, std::span<const char32_t> cps,
                                  ParseStatistics* stats, bool& row_missing) {
  ScreenGrid& screen = grid.active();
  const bool feed = grid.feed_history();
  const std::uint16_t w = grid.width();
  std::size_t done = 0;
  while (done < cps.size()) {
    wrap_at_right_margin(screen, grid.cols, 1, feed);
    const std::uint16_t c = std::min<std::uint16_t>(screen.cursor_col, w - 1);
    const std::size_t m = std::min<std::size_t>(cps.size() - done, static_cast<std::size_t>(w - c));
    if (stats != nullptr) stats->add(FeedCounter::narrow_cells_attempted, m);
    GridRow* row = screen.cursor_row_ptr();
    if (row == nullptr || row->cells.size() < c + m) {
      row_missing = true;
      return done;
    }
    if (!write_text_cells(*row, c, cps.subspan(done, m), screen.pen)) return done;
    mark_row_dirty(screen, screen.cursor_absolute_row());
    done += m;
    if (stats != nullptr) {
      stats->add(FeedCounter::narrow_segments);
      stats->add(FeedCounter::narrow_cells_written, m);
      if (done < cps.size()) stats->add(FeedCounter::narrow_segments_wrapped);
    }
    screen.lf_continuation.clear();
    screen.cursor_col = static_cast<std::uint16_t>(std::min<std::size_t>(c + m, w));
  }
  return done;
}

// The code points of one run, reused between runs; a buffer grown past a few rows by an
// unusually long run is given back the next time.
std::vector<char32_t>& code_point_scratch() {
  static thread_local std::vector<char32_t> cps;
  cps.clear();
  if (cps.capacity() > kKeptScratch) std::vector<char32_t>().swap(cps);
  return cps;
}

// Whether every character the DEC graphics set maps to takes one column.
bool dec_graphics_all_narrow() {
  static const bool narrow = [] {
    for (char32_t b = 0x20; b <= 0x7E; ++b) {
      if (display_width(map_dec_graphics(b)) != 1) return false;
    }
    return true;
  }();
  return narrow;
}

}  // namespace

void print_narrow_run(GridPerformer& performer, std::string_view text, std::size_t k) {
  if (text.empty()) return;
  ParseStatistics& stats = performer.statistics;
  stats.add(FeedCounter::single_prints, k);
  TerminalGrid& grid = performer.grid;
  ScreenGrid& screen = grid.active();
  const bool feed = grid.feed_history();
  std::size_t i = 0;
  char32_t last = 0;

  auto per_char = [&]() {
    while (i < text.size()) {
      last = text::next_valid_utf8(text, i);
      if (!put_char(screen, last, grid.cols, feed)) {
        performer.print_failed = true;
        return false;
      }
    }
    return true;
  };

  if (screen.active_charset_kind() == Charset::dec_graphics) {
    stats.add(FeedCounter::narrow_runs_per_char);
    while (i < text.size()) {
      if (!print_code_point(grid, text::next_valid_utf8(text, i))) {
        performer.print_failed = true;
        return;
      }
    }
    return;
  }
  if (screen.insert_mode || !screen.autowrap || screen.pen_link) {
    stats.add(FeedCounter::narrow_runs_per_char);
    if (per_char()) grid.last_printed = last;
    return;
  }

  stats.add(FeedCounter::narrow_runs_fast);
  std::vector<char32_t>& cps = code_point_scratch();
  while (cps.size() < k && i < text.size()) cps.push_back(text::next_valid_utf8(text, i));
  bool row_missing = false;
  const std::size_t done = write_narrow_segments(grid, cps, &stats, row_missing);
  if (row_missing) {
    performer.print_failed = true;
    return;
  }
  if (done < cps.size()) {
    stats.add(FeedCounter::narrow_fast_abandoned);
    // Back to the first character not written, one at a time.
    i = 0;
    for (std::size_t n = 0; n < done; ++n) text::next_valid_utf8(text, i);
    if (per_char()) grid.last_printed = last;
    return;
  }
  if (!cps.empty()) grid.last_printed = cps.back();
}

bool print_graphics_run(GridPerformer& performer, std::span<const std::uint8_t> bytes) {
  TerminalGrid& grid = performer.grid;
  ScreenGrid& screen = grid.active();
  if (bytes.empty() || screen.active_charset_kind() != Charset::dec_graphics ||
      screen.insert_mode || !screen.autowrap || screen.pen_link || !dec_graphics_all_narrow()) {
    return false;
  }
  for (const std::uint8_t b : bytes) {
    if (b < 0x20 || b > 0x7E) return false;
  }
  performer.statistics.add(FeedCounter::single_prints, bytes.size());
  std::vector<char32_t>& cps = code_point_scratch();
  for (const std::uint8_t b : bytes) cps.push_back(map_dec_graphics(b));
  bool row_missing = false;
  const std::size_t done = write_narrow_segments(grid, cps, nullptr, row_missing);
  if (done > 0) grid.last_printed = cps[done - 1];
  for (std::size_t n = done; n < cps.size(); ++n) {
    if (!put_char(screen, cps[n], grid.cols, grid.feed_history())) {
      performer.print_failed = true;
      break;
    }
    grid.last_printed = cps[n];
  }
  return true;
}

}  // namespace plax::terminal
