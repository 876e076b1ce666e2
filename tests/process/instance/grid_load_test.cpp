// Loading a grid from a VT100 screen model: what comes from the model and what the grid
// keeps of the screen it replaces.

#include <gtest/gtest.h>

#include <string>

#include "process/terminal/edit/screen_ops.hpp"
#include "process/terminal/grid_fixture.hpp"
#include "process/terminal/resize/grid_rebuild_render.hpp"

namespace plax::terminal {
namespace {

using testing::dump_rows;
using testing::type;

TEST(GridLoadTest, CellsTakeTextSlotAndColoursFromTheModel) {
  vt::ScreenModel model(2, 10, 0);
  model.feed("a\xC3\xA9\xE4\xB8\xAD\x1b[44m \x1b[m\x1b[38;5;200mi\x1b[38;2;1;2;3mr\x1b[1mb");
  const GridRow row = convert_screen_model_row(model, 0, 12);
  ASSERT_EQ(row.cells.size(), 12u);
  EXPECT_TRUE(row.cells[0].inline_char);
  EXPECT_EQ(row.cells[0].inline_code, 'a');
  EXPECT_TRUE(row.cells[0].text.empty());
  EXPECT_EQ(row.cells[1].text.view(), "\xC3\xA9");
  EXPECT_TRUE(row.cells[2].wide);
  EXPECT_EQ(row.cells[2].text.view(), "\xE4\xB8\xAD");
  EXPECT_TRUE(row.cells[3].wide_spacer);
  EXPECT_FALSE(row.cells[4].has_content());
  EXPECT_EQ(row.cells[4].style.bg_color, TerminalColor::indexed(4));
  EXPECT_EQ(row.cells[5].style.fg_color, TerminalColor::indexed(200));
  EXPECT_EQ(row.cells[6].style.fg_color, TerminalColor::rgb(1, 2, 3));
  EXPECT_TRUE(row.cells[7].style.bold);
  EXPECT_FALSE(row.cells[7].style.dim);
  EXPECT_FALSE(row.cells[11].has_content());  // beyond the model's width
  EXPECT_EQ(convert_screen_model_row(model, 5, 3).cells.size(), 3u);
}

TEST(GridLoadTest, TabStopsAreKeptAndExtended) {
  TerminalGrid grid(3, 80);
  grid.tab_stops[3] = 1;
  grid.tab_stops[8] = 0;
  load_grid_from_parser_screen(grid, vt::ScreenModel(3, 100, 0));
  ASSERT_EQ(grid.tab_stops.size(), 100u);
  EXPECT_EQ(grid.tab_stops[3], 1);
  EXPECT_EQ(grid.tab_stops[8], 0);
  for (std::size_t c = 80; c < 100; ++c) EXPECT_EQ(grid.tab_stops[c], c % 8 == 0 ? 1 : 0) << c;

  load_grid_from_parser_screen(grid, vt::ScreenModel(3, 70, 0));
  EXPECT_EQ(grid.tab_stops.size(), 70u);
  EXPECT_EQ(grid.tab_stops[3], 1);
}

TEST(GridLoadTest, AlternateLoadLeavesThePrimaryScreenAlone) {
  TerminalGrid grid(3, 10);
  type(grid, "1\n2\n3\n4\nkeep");
  const std::string primary_rows = dump_rows(grid.primary);
  const std::size_t history = grid.primary.history_len();
  grid.primary.kitty_flags = 5;
  grid.last_printed = 'k';

  vt::ScreenModel model(3, 10, 0);
  model.feed("\x1b[?1049hfull screen");
  load_grid_from_parser_screen(grid, model);
  ASSERT_TRUE(grid.alternate.has_value());
  EXPECT_TRUE(grid.alternate_from_1049);
  EXPECT_EQ(grid.alternate->kitty_flags, 5);  // carried from the screen it replaces
  EXPECT_EQ(dump_rows(grid.primary), primary_rows);
  EXPECT_EQ(grid.primary.history_len(), history);
  EXPECT_EQ(grid.last_printed, kNoLastPrinted);

  // A primary load drops the alternate screen and keeps the keyboard flags.
  grid.alternate->kitty_flags = 0;
  grid.primary.modify_other_keys = 2;
  load_grid_from_parser_screen(grid, vt::ScreenModel(3, 10, 0));
  EXPECT_FALSE(grid.alternate.has_value());
  EXPECT_EQ(grid.primary.kitty_flags, 5);
  EXPECT_EQ(grid.primary.modify_other_keys, 2);
  EXPECT_EQ(grid.primary.invalidation_cause, GridInvalidationCause::active_screen_sync);
}

TEST(GridLoadTest, PrimaryScreenTakesTheModelsScrollBackInOrder) {
  vt::ScreenModel model(24, 10, 100);
  for (int i = 0; i < 27; ++i) model.feed("line " + std::to_string(i) + "\r\n");
  ASSERT_EQ(model.scrollback_size(), 4u);
  const ScreenGrid screen = build_primary_screen_from_model(model);
  EXPECT_EQ(testing::dump_history(screen), "line 0\nline 1\nline 2\nline 3\n");
  EXPECT_EQ(screen.screen_rows, 24);
  EXPECT_EQ(screen.cursor_row, 23);
  EXPECT_EQ(screen.saved_cursor_row, 23);
  EXPECT_FALSE(screen.saved_cursor_valid);

  TerminalGrid tiny(1, 1);
  load_grid_from_parser_screen(tiny, vt::ScreenModel(0, 0, 0));
  EXPECT_EQ(tiny.rows, 1);
  EXPECT_EQ(tiny.cols, 1);
  ASSERT_EQ(tiny.tab_stops.size(), 1u);
  EXPECT_EQ(tiny.tab_stops[0], 0);
}

}  // namespace
}  // namespace plax::terminal
