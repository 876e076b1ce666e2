// Random sequences of grid operations on small screens, checking after every
// step that the row counters match a recount, double-width pairs are whole,
// lazily blank rows hide nothing but stale content, and the lazily maintained
// caches (rendered rows, row hashes) equal a fresh computation, so no
// operation forgets to mark a row it changed.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "../grid_fixture.hpp"
#include "process/terminal/edit/cursor_char_print.hpp"
#include "process/terminal/edit/cursor_run_print.hpp"
#include "process/terminal/edit/line_feed.hpp"
#include "process/terminal/edit/screen_ops.hpp"
#include "process/terminal/grid/render_cache.hpp"
#include "process/terminal/grid/row_queries.hpp"

namespace plax::terminal {
namespace {

void random_step(TerminalGrid& grid, std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  ScreenGrid& s = grid.active();
  switch (pick(30)) {
    case 0: {
      std::string run(static_cast<std::size_t>(1 + pick(12)), static_cast<char>('a' + pick(26)));
      ParseStatistics stats;
      print_ascii_run(grid, {reinterpret_cast<const std::uint8_t*>(run.data()), run.size()}, stats);
      break;
    }
    case 1:
      print_code_point(grid, U'界');
      break;
    case 2:
      print_code_point(grid, 0x301);
      break;
    case 3:
      print_code_point(grid, U'é');
      break;
    case 4:
      index_line(s, grid.cols, grid.feed_history());
      break;
    case 5:
      cursor_position(grid, static_cast<std::uint16_t>(1 + pick(grid.rows)),
                      static_cast<std::uint16_t>(1 + pick(grid.cols + 1)));
      break;
    case 6:
      erase_in_line(grid, static_cast<std::uint16_t>(pick(3)));
      break;
    case 7:
      erase_in_display(grid, static_cast<std::uint16_t>(pick(4)));
      break;
    case 8:
      delete_chars(s, static_cast<std::uint16_t>(1 + pick(3)), grid.width());
      break;
    case 9:
      erase_chars(grid, static_cast<std::uint16_t>(1 + pick(4)));
      break;
    case 10:
      set_ansi_mode(grid, 4, pick(3) == 0);
      break;
    case 11:
      s.pen.bg_color = pick(2) == 0 ? TerminalColor{} : TerminalColor::indexed(4);
      s.pen.bold = pick(2) == 0;
      break;
    case 12:
      esc_dispatch_grid(grid, 0, 'M');
      break;
    case 13:
      set_scroll_region(grid, static_cast<std::uint16_t>(pick(grid.rows + 1)),
                        static_cast<std::uint16_t>(pick(grid.rows + 1)));
      break;
    case 14:
      set_private_mode(grid, pick(2) == 0 ? 1049 : 1047, pick(2) == 0);
      break;
    case 15:
      set_pen_link(grid, pick(2) == 0 ? "" : "https://l");
      break;
    case 16:
      position_and_print_wide(grid, static_cast<std::uint16_t>(1 + pick(grid.rows)),
                              static_cast<std::uint16_t>(1 + pick(grid.cols)), U'字');
      break;
    case 17: {
      GridPerformer performer(grid);
      print_narrow_run(performer, "ééé", 3);
      break;
    }
    case 18:
      scroll_up(s, static_cast<std::uint16_t>(pick(4)), grid.cols, grid.feed_history());
      break;
    case 19:
      scroll_down(s, static_cast<std::uint16_t>(pick(4)), grid.cols);
      break;
    case 20:
      esc_dispatch_grid(grid, '(', pick(2) == 0 ? '0' : 'B');
      break;
    case 21:
      if (pick(8) == 0) full_reset(grid);
      break;
    case 22:
      set_private_mode(grid, 7, pick(3) != 0);
      break;
    case 23:
      if (auto at = fits_on_cursor_row(grid, 3)) {
        const std::uint8_t bytes[] = {'x', 'y', 'z'};
        CellStyle red;
        red.fg_color = TerminalColor::indexed(1);
        const RowSegment segments[] = {{0, 1, CellStyle{}}, {1, 3, red}};
        ParseStatistics stats;
        write_row_segments(grid, bytes, 3, segments, 3, 2, at->first, at->second, s.pen, stats);
      }
      break;
    case 24:
      print_code_point(grid, 'q');
      break;
    case 25:
      esc_dispatch_grid(grid, 0, 'E');
      break;
    case 26:
      esc_dispatch_grid(grid, 0, pick(2) == 0 ? '7' : '8');
      break;
    case 27:
      cursor_back(grid, static_cast<std::uint16_t>(1 + pick(3)));
      break;
    case 28:
      s.pen = CellStyle{};
      break;
    case 29:
      print_code_point(grid, 0x71);  // a line-drawing character under DEC graphics
      break;
  }
}

// A lazily blank row must come out of materialising as blank default cells:
// whatever its clear width does not cover has to be blank already.
std::string check_lazy_rows(const ScreenGrid& screen) {
  for (std::size_t r = 0; r < screen.rows.size(); ++r) {
    if (!screen.rows[r].lazily_blank) continue;
    GridRow row = screen.rows[r];
    if (row.wrapped) return "row record " + std::to_string(r) + ": lazy row is wrapped";
    row.materialize();
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      const GridCell& c = row.cells[i];
      if (c.has_content() || !c.style.is_default() || c.link || c.wide || c.wide_spacer) {
        return "row record " + std::to_string(r) + ": lazy row shows cell " + std::to_string(i);
      }
    }
  }
  return {};
}

TEST(GridConsistencyTest, CachesAndCountersSurviveRandomOperations) {
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    std::mt19937 rng(seed);
    TerminalGrid grid(static_cast<std::uint16_t>(1 + seed % 5),
                      static_cast<std::uint16_t>(1 + seed % 8));
    for (int step = 0; step < 300; ++step) {
      random_step(grid, rng);
      for (const ScreenGrid* screen : {&grid.active(), &grid.primary}) {
        ASSERT_EQ(testing::check_row_invariants(*screen), "")
            << "seed " << seed << " step " << step;
        ASSERT_EQ(check_lazy_rows(*screen), "") << "seed " << seed << " step " << step;
      }
      ScreenGrid& s = grid.active();
      if (step % 3 == 0) {
        refresh_render_cache(s);
        refresh_row_hashes(s);
        const RenderCache* rc = s.render_cache.peek();
        const RowHashCache* hc = s.row_hash_cache.peek();
        ASSERT_NE(rc, nullptr);
        ASSERT_NE(hc, nullptr);
        for (std::size_t r = 0; r < s.screen_rows; ++r) {
          const GridRow& row = *s.row_at(r);
          ASSERT_EQ(rc->rows[r], render_grid_row(row)) << "seed " << seed << " step " << step;
          ASSERT_EQ(hc->hashes[r], row_hash(row)) << "seed " << seed << " step " << step;
        }
      }
      for (const SharedCompactLine& line : grid.primary.history) {
        ASSERT_LE(line->column_count(), grid.width()) << "seed " << seed << " step " << step;
      }
      ASSERT_LE(s.cursor_row, s.screen_rows - 1);
      ASSERT_LE(s.cursor_col, grid.cols);
    }
  }
}

}  // namespace
}  // namespace plax::terminal
