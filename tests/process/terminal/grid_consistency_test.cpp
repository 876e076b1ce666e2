// Random sequences of grid operations on small screens, checking after every
// step that the row counters match a recount, double-width pairs are whole,
// and the lazily maintained caches (rendered rows, row hashes) equal a fresh
// computation, so no operation forgets to mark a row it changed.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "grid_fixture.hpp"
#include "process/terminal/direct_print.hpp"
#include "process/terminal/line_feed.hpp"
#include "process/terminal/print_chars.hpp"
#include "process/terminal/render_cache.hpp"
#include "process/terminal/row_queries.hpp"
#include "process/terminal/screen_ops.hpp"

namespace plax::terminal {
namespace {

void random_step(TerminalGrid& grid, std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  ScreenGrid& s = grid.active();
  switch (pick(22)) {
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
                      static_cast<std::uint16_t>(1 + pick(grid.cols)));
      break;
    case 6:
      erase_in_line(grid, static_cast<std::uint16_t>(pick(3)));
      break;
    case 7:
      erase_in_display(grid, static_cast<std::uint16_t>(pick(3)));
      break;
    case 8:
      delete_chars(s, static_cast<std::uint16_t>(1 + pick(3)), grid.width());
      break;
    case 9:
      erase_chars(grid, static_cast<std::uint16_t>(1 + pick(4)));
      break;
    case 10:
      set_ansi_mode(grid, 4, pick(2) == 0);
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
      set_private_mode(grid, 1049, pick(2) == 0);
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
  }
}

TEST(GridConsistencyTest, CachesAndCountersSurviveRandomOperations) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    TerminalGrid grid(static_cast<std::uint16_t>(2 + seed % 4),
                      static_cast<std::uint16_t>(3 + seed % 6));
    for (int step = 0; step < 300; ++step) {
      random_step(grid, rng);
      ScreenGrid& s = grid.active();
      const std::string broken = testing::check_row_invariants(s);
      ASSERT_EQ(broken, "") << "seed " << seed << " step " << step;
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
      ASSERT_LE(s.cursor_row, s.screen_rows - 1);
      ASSERT_LE(s.cursor_col, grid.cols);
    }
  }
}

}  // namespace
}  // namespace plax::terminal
