#include <gtest/gtest.h>

#include "../grid_fixture.hpp"
#include "process/terminal/edit/cursor_char_print.hpp"
#include "process/terminal/edit/line_feed.hpp"
#include "process/terminal/edit/screen_ops.hpp"
#include "process/terminal/grid/render_cache.hpp"
#include "process/terminal/grid/row_cell_writes.hpp"
#include "process/terminal/grid/row_queries.hpp"

namespace plax::terminal {
namespace {

using testing::check_row_invariants;
using testing::dump_history;
using testing::dump_rows;
using testing::dump_screen;
using testing::type;

class LineFeedTest : public ::testing::Test {
 protected:
  TerminalGrid grid{4, 6};
  ScreenGrid& screen() { return grid.active(); }
  void lf() { index_line(screen(), grid.cols, grid.feed_history()); }
};

TEST_F(LineFeedTest, LineFeedAtTheBottomRetiresTheTopRow) {
  type(grid, "one\ntwo\nthree\nfour");
  screen().cursor_col = 2;
  const std::uint64_t generation = screen().history_generation;
  lf();
  EXPECT_EQ(dump_screen(grid),
            "size 4x6 cursor 3,2 primary history 1\n"
            "|two...|\n"
            "|three.|\n"
            "|four..|\n"
            "|......|\n");
  EXPECT_EQ(dump_history(screen()), "one\n");
  EXPECT_EQ(screen().pending_new, 1U);
  EXPECT_EQ(screen().history_generation, generation + 1);
  EXPECT_EQ(check_row_invariants(screen()), "");
}

TEST_F(LineFeedTest, NewBottomRowTakesOnlyThePenBackground) {
  type(grid, "a\nb\nc\nd");
  screen().pen.bold = true;
  screen().pen.bg_color = TerminalColor::indexed(1);
  lf();
  const GridRow* bottom = screen().row_at(3);
  ASSERT_NE(bottom, nullptr);
  for (const GridCell& c : bottom->cells) {
    EXPECT_FALSE(c.style.bold);
    EXPECT_EQ(c.style.bg_color, TerminalColor::indexed(1));
  }
  EXPECT_EQ(bottom->used_width, 6);
  EXPECT_EQ(check_row_invariants(screen()), "");
}

TEST_F(LineFeedTest, ScrollByMoreThanTheScreenRetiresEachRowOnce) {
  TerminalGrid big(24, 10);
  for (int i = 0; i < 24; ++i) {
    big.primary.cursor_row = static_cast<std::uint16_t>(i);
    big.primary.cursor_col = 0;
    type(big, std::to_string(i));
  }
  scroll_up(big.primary, 100, big.cols, true);
  EXPECT_EQ(big.primary.history_len(), 24U);
  EXPECT_EQ(big.primary.history_generation, 1U);
  EXPECT_EQ(check_row_invariants(big.primary), "");
}

TEST_F(LineFeedTest, AlternateScreenScrollsWithoutScrollBackAndDropsCaches) {
  set_private_mode(grid, 1049, true);
  type(grid, "a\nb\nc\nd");
  rebuild_render_cache(screen());
  screen().cursor_row = 1;
  lf();  // in the middle: nothing scrolls, caches still go
  EXPECT_FALSE(screen().render_cache.present());
  screen().cursor_row = 3;
  lf();
  EXPECT_EQ(dump_rows(screen()), "|b.....|\n|c.....|\n|d.....|\n|......|\n");
  EXPECT_TRUE(grid.primary.history.empty());
}

TEST_F(LineFeedTest, BelowTheRegionTheCursorStopsAtTheLastRow) {
  type(grid, "a\nb");
  set_scroll_region(grid, 1, 2);
  screen().cursor_row = 2;
  lf();
  lf();
  EXPECT_EQ(screen().cursor_row, 3);
  EXPECT_EQ(dump_rows(screen()), "|a.....|\n|b.....|\n|......|\n|......|\n");
}

TEST_F(LineFeedTest, RegionAtTheTopRetiresIntoScrollBack) {
  type(grid, "a\nb\nc\nd");
  set_scroll_region(grid, 1, 3);
  screen().cursor_row = 2;
  lf();
  EXPECT_EQ(dump_history(screen()), "a\n");
  EXPECT_EQ(dump_rows(screen()), "|b.....|\n|c.....|\n|......|\n|d.....|\n");
}

TEST_F(LineFeedTest, OneRowRegionIsResetWithoutRotating) {
  type(grid, "a\nb\nc");
  set_scroll_region(grid, 2, 2);  // top >= bottom: whole screen
  EXPECT_EQ(screen().scroll_bottom, 3);
  screen().scroll_top = 1;
  screen().scroll_bottom = 1;
  scroll_up(screen(), 3, grid.cols, false);
  EXPECT_EQ(dump_rows(screen()), "|a.....|\n|......|\n|c.....|\n|......|\n");
  EXPECT_EQ(screen().row_map, (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

TEST_F(LineFeedTest, ScrollDownInsideARegion) {
  TerminalGrid g(12, 4);
  for (int i = 0; i < 12; ++i) {
    g.primary.cursor_row = static_cast<std::uint16_t>(i);
    g.primary.cursor_col = 0;
    type(g, std::string(1, static_cast<char>('a' + i)));
  }
  g.primary.scroll_top = 5;
  g.primary.scroll_bottom = 10;
  g.primary.pen.bg_color = TerminalColor::indexed(4);
  scroll_down(g.primary, 2, g.cols);
  EXPECT_EQ(dump_rows(g.primary),
            "|a...|\n|b...|\n|c...|\n|d...|\n|e...|\n|....|\n|....|\n|f...|\n|g...|\n|h...|\n"
            "|i...|\n|l...|\n");
  EXPECT_EQ(g.primary.row_at(5)->cells[0].style.bg_color, TerminalColor::indexed(4));
  EXPECT_EQ(check_row_invariants(g.primary), "");
}

TEST_F(LineFeedTest, WrappedEmptyRowRetiresAsOneSpace) {
  screen().row_at(0)->wrapped = true;
  screen().cursor_row = 3;
  lf();
  const CompactLine& line = *screen().history.front();
  ASSERT_TRUE(std::holds_alternative<CompactLine::Ascii>(line.form));
  EXPECT_EQ(std::get<CompactLine::Ascii>(line.form).text, " ");
  EXPECT_TRUE(line.wrapped);
}

TEST_F(LineFeedTest, WideRowRetiresWithoutSpacers) {
  type(grid, "ab界");
  screen().cursor_row = 3;
  lf();
  const CompactLine& line = *screen().history.front();
  ASSERT_TRUE(std::holds_alternative<CompactLine::Cells>(line.form));
  EXPECT_EQ(std::get<CompactLine::Cells>(line.form).cells.size(), 3U);
  EXPECT_EQ(line.column_count(), 4U);
  EXPECT_EQ(screen().row_work[RowWorkCounter::retired_moved], 1U);
  EXPECT_EQ(screen().row_work[RowWorkCounter::cells_lines], 1U);
  EXPECT_EQ(check_row_invariants(screen()), "");
}

TEST_F(LineFeedTest, ContinuationCountsTheWrappedLogicalLine) {
  TerminalGrid g(6, 80);
  ScreenGrid& s = g.primary;
  type(g, std::string(165, 'x'));  // two wrapped rows of 80 and 5 on the third
  EXPECT_EQ(s.cursor_row, 2);
  EXPECT_EQ(s.cursor_col, 5);
  index_line(s, g.cols, true);
  EXPECT_EQ(s.lf_continuation, LfContinuation::of_columns(165));
  index_line(s, g.cols, true);
  EXPECT_EQ(s.lf_continuation, LfContinuation::of_columns(165));
  cursor_position(g, 6, 1);
  type(g, "z");
  s.cursor_row = 4;
  s.cursor_col = 0;
  s.lf_continuation = LfContinuation::of_columns(165);
  index_line(s, g.cols, true);  // lands on the row holding "z"
  EXPECT_FALSE(s.lf_continuation.is_set());
}

TEST(RowResetTest, LazyResetCostsNothingAndBackgroundFillsEveryCell) {
  GridRow row = GridRow::blank(10);
  EXPECT_EQ(reset_row(row, 10, CellStyle{})[RowWorkCounter::lazy_resets], 1U);
  CellStyle blue;
  blue.bg_color = TerminalColor::indexed(4);
  const RowWork w = reset_row(row, 12, blue);
  EXPECT_EQ(w[RowWorkCounter::background_fills], 1U);
  EXPECT_EQ(w[RowWorkCounter::cells_filled], 12U);
  EXPECT_EQ(row.cells.size(), 12U);
  EXPECT_EQ(row.styled_cells, 12U);
  EXPECT_FALSE(row.lazily_blank);
}

TEST(RowResetTest, RetiredPlainRowIsClearedLazily) {
  GridRow row = GridRow::blank(5);
  for (std::uint16_t i = 0; i < 3; ++i) write_cell(row, i, 'a', {});
  RetiredRow retired = retire_row(row, 5);
  ASSERT_TRUE(retired.line.has_value());
  EXPECT_EQ(std::get<CompactLine::Ascii>(retired.line->form).text, "aaa");
  EXPECT_TRUE(row.lazily_blank);
  EXPECT_EQ(row.lazy_clear_width, 3);
  // A write to one cell wipes the stale rest.
  write_cell(row, 4, 'z', {});
  EXPECT_FALSE(row.cells[0].has_content());
  EXPECT_EQ(row.used_width, 5);
}

}  // namespace
}  // namespace plax::terminal
