#include "grid_fixture.hpp"

#include <fmt/format.h>

#include "process/terminal/edit/cursor_char_print.hpp"
#include "process/terminal/edit/line_feed.hpp"
#include "process/terminal/grid/row_queries.hpp"
#include "process/terminal/grid/row_storage.hpp"

namespace plax::terminal::testing {

namespace {

std::string modes_line(const ScreenGrid& s) {
  std::string out;
  auto add = [&](bool on, std::string_view name) {
    if (!on) return;
    if (!out.empty()) out += ' ';
    out += name;
  };
  add(!s.autowrap, "no-autowrap");
  add(s.insert_mode, "insert");
  add(s.newline_mode, "newline");
  add(s.origin_mode, "origin");
  add(!s.cursor_visible, "cursor-hidden");
  add(s.app_cursor, "app-cursor");
  add(s.app_keypad, "app-keypad");
  add(s.bracketed_paste, "bracketed-paste");
  add(s.synchronized_output, "sync-output");
  add(s.focus_reporting, "focus");
  add(s.mouse_mode != MouseMode::none, fmt::format("mouse={}", static_cast<int>(s.mouse_mode)));
  add(s.active_charset_kind() == Charset::dec_graphics, "dec-graphics");
  return out;
}

}  // namespace

std::string dump_rows(const ScreenGrid& s) {
  std::string out;
  for (std::size_t r = 0; r < s.screen_rows; ++r) {
    const GridRow* row = s.row_at(r);
    out += '|';
    if (row != nullptr) {
      bool after_wide = false;
      for (const GridCell& c : row->cells) {
        if (after_wide && c.wide_spacer) {
          after_wide = false;
          continue;
        }
        after_wide = c.wide;
        if (row->lazily_blank || !c.has_content()) {
          out += '.';
        } else {
          c.append_content(out);
        }
      }
    }
    out += '|';
    if (row != nullptr && row->wrapped) out += '+';
    out += '\n';
  }
  return out;
}

std::string dump_screen(const TerminalGrid& grid) {
  const ScreenGrid& s = grid.active();
  std::string out = fmt::format(
      "size {}x{} cursor {},{} {} history {}\n", grid.rows, grid.cols, s.cursor_row, s.cursor_col,
      grid.alternate ? "alternate" : "primary", grid.primary.history_len());
  const std::string modes = modes_line(s);
  if (!modes.empty()) out += "modes " + modes + "\n";
  return out + dump_rows(s);
}

std::string dump_history(const ScreenGrid& screen) {
  std::string out;
  for (const SharedCompactLine& line : screen.history) {
    auto [runs, wrapped] = expand_compact_line(*line);
    for (const LineRun& r : runs) out += r.text;
    if (wrapped) out += '+';
    out += '\n';
  }
  return out;
}

void type(TerminalGrid& grid, std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b == '\n') {
      ScreenGrid& s = grid.active();
      s.cursor_col = 0;
      index_line(s, grid.cols, grid.feed_history());
      ++i;
      continue;
    }
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    print_code_point(grid, cp);
    i += len;
  }
}

std::string check_row_invariants(const ScreenGrid& screen) {
  for (std::size_t r = 0; r < screen.rows.size(); ++r) {
    const GridRow& row = screen.rows[r];
    if (row.lazily_blank) {
      if (row.stats() != RowStats{}) return fmt::format("row record {}: lazy row with counters", r);
      continue;
    }
    const RowStats want = compute_row_stats(row);
    if (row.stats() != want) {
      return fmt::format(
          "row record {}: counters styled {} linked {} wide {} complex {} used {}, recount "
          "styled {} linked {} wide {} complex {} used {}",
          r, row.styled_cells, row.linked_cells, row.wide_cells, row.complex_cells, row.used_width,
          want.styled_cells, want.linked_cells, want.wide_cells, want.complex_cells,
          want.used_width);
    }
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      const bool spacer = row.cells[i].wide_spacer;
      const bool after_wide = i > 0 && row.cells[i - 1].wide;
      if (spacer != after_wide) return fmt::format("row record {}: broken wide pair at {}", r, i);
    }
  }
  return {};
}

}  // namespace plax::terminal::testing
