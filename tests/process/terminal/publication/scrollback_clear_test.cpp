#include <gtest/gtest.h>

#include <string>

#include "../grid_fixture.hpp"
#include "process/terminal/edit/screen_ops.hpp"
#include "process/terminal/publication/scrollback_clear.hpp"

namespace plax::terminal {
namespace {

using testing::check_row_invariants;
using testing::dump_rows;
using testing::dump_screen;
using testing::type;

TEST(ScrollbackClearTest, CursorLineMovesToTheTopAndTheRestIsBlank) {
  TerminalGrid grid(24, 8);
  for (int i = 0; i < 30; ++i) type(grid, "row " + std::to_string(i) + "\n");
  type(grid, "$ ");
  grid.primary.cursor_row = 10;  // on "row 17"
  const std::uint16_t col = grid.primary.cursor_col;
  const std::uint64_t generation = grid.primary.history_generation;

  clear_grid_scrollback(grid);

  const GridRow* top = grid.primary.row_at(0);
  ASSERT_NE(top, nullptr);
  std::string rows = dump_rows(grid.primary);
  EXPECT_EQ(rows.substr(0, 11), "|row 17..|\n");
  for (std::uint64_t r = 1; r < 24; ++r) {
    EXPECT_EQ(grid.primary.row_at(r)->used_width, 0U) << "row " << r;
  }
  EXPECT_EQ(grid.primary.cursor_row, 0U);
  EXPECT_EQ(grid.primary.cursor_col, col);
  EXPECT_EQ(grid.primary.history_len(), 0U);
  EXPECT_TRUE(grid.primary.invalidated);
  EXPECT_EQ(grid.primary.invalidation_cause, GridInvalidationCause::clear_scrollback);
  EXPECT_EQ(grid.primary.history_generation, generation + 1);
  EXPECT_EQ(check_row_invariants(grid.primary), "");
}

TEST(ScrollbackClearTest, CursorOnTheFirstRowOrAOneRowScreenRotatesNothing) {
  TerminalGrid grid(3, 6);
  type(grid, "a\nb\nc\nd");
  grid.primary.cursor_row = 0;
  clear_grid_scrollback(grid);
  EXPECT_EQ(dump_rows(grid.primary), "|b.....|\n|......|\n|......|\n");
  EXPECT_EQ(grid.primary.history_len(), 0U);

  TerminalGrid one(1, 6);
  type(one, "x\ny");
  one.primary.row_at(0)->wrapped = true;
  clear_grid_scrollback(one);
  EXPECT_EQ(dump_rows(one.primary), "|y.....|\n");
  EXPECT_FALSE(one.primary.row_at(0)->wrapped);
  EXPECT_EQ(one.primary.history_len(), 0U);
}

TEST(ScrollbackClearTest, BlankRowsKeepThePenBackground) {
  TerminalGrid grid(3, 4);
  type(grid, "a\nb\nc");
  grid.primary.pen.bg_color = TerminalColor::indexed(4);
  clear_grid_scrollback(grid);
  for (std::uint64_t r = 1; r < 3; ++r) {
    for (const GridCell& cell : grid.primary.row_at(r)->cells) {
      EXPECT_EQ(cell.style.bg_color, TerminalColor::indexed(4));
    }
  }
  EXPECT_EQ(check_row_invariants(grid.primary), "");
}

TEST(ScrollbackClearTest, ClearsThePrimaryWhileTheAlternateIsShown) {
  TerminalGrid grid(3, 6);
  type(grid, "a\nb\nc\nd");
  set_private_mode(grid, 1049, true);
  type(grid, "alt");
  const std::string alternate = dump_rows(*grid.alternate);
  clear_grid_scrollback(grid);
  EXPECT_EQ(grid.primary.history_len(), 0U);
  EXPECT_EQ(dump_rows(*grid.alternate), alternate);
}

TEST(ScrollbackClearTest, GenerationGrowsOncePerCallEvenWhenEmpty) {
  TerminalGrid grid(3, 6);
  clear_grid_scrollback(grid);
  clear_grid_scrollback(grid);
  EXPECT_EQ(grid.primary.history_generation, 2U);
}

}  // namespace
}  // namespace plax::terminal
