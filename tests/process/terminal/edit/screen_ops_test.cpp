#include <gtest/gtest.h>

#include <string>

#include "../grid_fixture.hpp"
#include "process/terminal/direct/direct_token.hpp"
#include "process/terminal/edit/cursor_char_print.hpp"
#include "process/terminal/edit/line_feed.hpp"
#include "process/terminal/edit/screen_ops.hpp"

namespace plax::terminal {
namespace {

using testing::check_row_invariants;
using testing::dump_history;
using testing::dump_rows;
using testing::dump_screen;
using testing::type;

class ScreenOpsTest : public ::testing::Test {
 protected:
  TerminalGrid grid{24, 80};
  ScreenGrid& screen() { return grid.active(); }
};

TEST_F(ScreenOpsTest, CursorPositionClampsAndHonoursOriginMode) {
  cursor_position(grid, 100, 200);
  EXPECT_EQ(screen().cursor_row, 23);
  EXPECT_EQ(screen().cursor_col, 79);
  set_scroll_region(grid, 5, 10);
  set_private_mode(grid, 6, true);
  cursor_position(grid, 100, 1);
  EXPECT_EQ(screen().cursor_row, 9);
  cursor_position(grid, 1, 1);
  EXPECT_EQ(screen().cursor_row, 4);
}

TEST_F(ScreenOpsTest, ScrollRegionMovesTheCursorToItsTop) {
  cursor_position(grid, 7, 7);
  set_scroll_region(grid, 10, 5);
  EXPECT_EQ(screen().scroll_top, 0);
  EXPECT_EQ(screen().scroll_bottom, 23);
  EXPECT_EQ(screen().cursor_row, 0);
  set_scroll_region(grid, 3, 20);
  EXPECT_EQ(screen().cursor_row, 2);
  EXPECT_EQ(screen().cursor_col, 0);
}

TEST_F(ScreenOpsTest, RelativeMovesStopAtTheRegionAndTheEdges) {
  set_scroll_region(grid, 5, 10);  // rows 4..9, cursor on row 4
  cursor_down(screen(), 50);
  EXPECT_EQ(screen().cursor_row, 9);
  cursor_up(grid, 50);
  EXPECT_EQ(screen().cursor_row, 4);
  screen().cursor_row = 2;  // above the region: only row 0 stops it
  cursor_up(grid, 50);
  EXPECT_EQ(screen().cursor_row, 0);
  screen().cursor_col = 80;  // wrap pending
  cursor_back(grid, 3);
  EXPECT_EQ(screen().cursor_col, 77);
  cursor_forward(grid, 10);
  EXPECT_EQ(screen().cursor_col, 79);
  cursor_column(grid, 0);
  EXPECT_EQ(screen().cursor_col, 0);
  cursor_row_absolute(grid, 30);
  EXPECT_EQ(screen().cursor_row, 23);
}

TEST_F(ScreenOpsTest, MouseModesTurnOffOnlyThemselves) {
  set_private_mode(grid, 1000, true);
  set_private_mode(grid, 1002, true);
  set_private_mode(grid, 1000, false);
  EXPECT_EQ(screen().mouse_mode, MouseMode::button_motion);
  set_private_mode(grid, 1006, true);
  set_private_mode(grid, 1005, false);
  EXPECT_EQ(screen().mouse_encoding, MouseEncoding::sgr);
}

TEST_F(ScreenOpsTest, SaveAndRestoreCursorWithPen) {
  esc_dispatch_grid(grid, 0, '8');  // nothing saved yet: no effect
  EXPECT_EQ(screen().cursor_row, 0);
  cursor_position(grid, 5, 6);
  screen().pen.italic = true;
  esc_dispatch_grid(grid, 0, '7');
  cursor_position(grid, 1, 1);
  screen().pen = CellStyle{};
  esc_dispatch_grid(grid, 0, '8');
  EXPECT_EQ(screen().cursor_row, 4);
  EXPECT_EQ(screen().cursor_col, 5);
  EXPECT_TRUE(screen().pen.italic);
}

TEST_F(ScreenOpsTest, AlternateScreen1049RestoresThePrimary) {
  TerminalGrid g(3, 6);
  type(g, "shell");
  g.primary.pen.fg_color = TerminalColor::indexed(3);
  set_private_mode(g, 2004, true);
  set_private_mode(g, 1049, true);
  ASSERT_TRUE(g.alternate.has_value());
  EXPECT_TRUE(g.alternate_1049_active);
  EXPECT_TRUE(g.active().bracketed_paste);
  EXPECT_EQ(g.active().pen.fg_color, TerminalColor::indexed(3));
  g.active().pen = CellStyle{};
  type(g, "full\nscreen");
  EXPECT_EQ(dump_screen(g),
            "size 3x6 cursor 1,6 alternate history 0\n"
            "modes bracketed-paste\n"
            "|full..|\n"
            "|screen|\n"
            "|......|\n");
  set_private_mode(g, 1049, false);
  EXPECT_EQ(dump_screen(g),
            "size 3x6 cursor 0,5 primary history 0\n"
            "modes bracketed-paste\n"
            "|shell.|\n"
            "|......|\n"
            "|......|\n");
  EXPECT_EQ(g.primary.pen.fg_color, TerminalColor::indexed(3));
}

TEST_F(ScreenOpsTest, CharsetsAfterLeavingTheAlternateScreen) {
  set_private_mode(grid, 1047, true);
  esc_dispatch_grid(grid, '(', '0');
  set_private_mode(grid, 1047, false);
  EXPECT_EQ(grid.primary.charset_g0, Charset::dec_graphics);

  TerminalGrid g(3, 6);
  set_private_mode(g, 1049, true);
  esc_dispatch_grid(g, '(', '0');
  set_private_mode(g, 1049, false);
  EXPECT_EQ(g.primary.charset_g0, Charset::ascii);
}

TEST_F(ScreenOpsTest, FullResetDropsAlternateTabsAndHistory) {
  type(grid, "text");
  grid.tab_stops[3] = 1;
  set_private_mode(grid, 1049, true);
  esc_dispatch_grid(grid, 0, 'c');
  EXPECT_FALSE(grid.alternate.has_value());
  EXPECT_EQ(grid.tab_stops, default_tab_stops(80));
  EXPECT_EQ(grid.last_printed, kNoLastPrinted);
  EXPECT_EQ(grid.primary.invalidation_cause, GridInvalidationCause::full_reset);
  EXPECT_TRUE(grid.primary.invalidated);
  EXPECT_EQ(grid.primary.history_generation, 0U);
  EXPECT_FALSE(grid.primary.row_at(0)->holds_character());
}

TEST_F(ScreenOpsTest, EraseInLineKeepsPenAttributesOnlyForModesZeroAndOne) {
  TerminalGrid g(2, 6);
  type(g, "abcdef");
  ScreenGrid& s = g.primary;
  s.cursor_col = 2;
  CellStyle pen;
  pen.bold = true;
  pen.fg_color = TerminalColor::indexed(1);
  pen.bg_color = TerminalColor::indexed(4);
  s.pen = pen;
  erase_in_line(g, 0);
  EXPECT_EQ(dump_rows(s), "|ab....|\n|......|\n");
  EXPECT_EQ(s.row_at(0)->cells[3].style, pen);
  erase_in_line(g, 2);
  const GridCell& c = s.row_at(0)->cells[0];
  EXPECT_FALSE(c.style.bold);
  EXPECT_TRUE(c.style.fg_color.is_default());
  EXPECT_EQ(c.style.bg_color, TerminalColor::indexed(4));
  EXPECT_EQ(check_row_invariants(s), "");
}

TEST_F(ScreenOpsTest, EraseInLineAndDisplayVariants) {
  struct Case {
    const char* name;
    bool display;
    std::uint16_t mode;
    const char* rows;
  };
  const Case cases[] = {
      {"EL0", false, 0, "|aaaa|\n|b...|\n|cccc|\n"}, {"EL1", false, 1, "|aaaa|\n|..bb|\n|cccc|\n"},
      {"EL2", false, 2, "|aaaa|\n|....|\n|cccc|\n"}, {"ED0", true, 0, "|aaaa|\n|b...|\n|....|\n"},
      {"ED1", true, 1, "|....|\n|..bb|\n|cccc|\n"},  {"ED2", true, 2, "|....|\n|....|\n|....|\n"},
      {"EL9", false, 9, "|aaaa|\n|bbbb|\n|cccc|\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalGrid g(3, 4);
    type(g, "aaaabbbbcccc");
    g.primary.row_at(0)->wrapped = false;
    g.primary.row_at(1)->wrapped = false;
    g.primary.cursor_row = 1;
    g.primary.cursor_col = 1;
    if (c.display) {
      erase_in_display(g, c.mode);
    } else {
      erase_in_line(g, c.mode);
    }
    EXPECT_EQ(dump_rows(g.primary), c.rows);
    EXPECT_EQ(check_row_invariants(g.primary), "");
  }
}

TEST_F(ScreenOpsTest, EraseDisplayThreeClearsScrollBack) {
  TerminalGrid g(2, 4);
  type(g, "a\nb\nc");
  ASSERT_EQ(g.primary.history_len(), 1U);
  erase_in_display(g, 3);
  EXPECT_TRUE(g.primary.history.empty());
  EXPECT_EQ(dump_rows(g.primary), "|b...|\n|c...|\n");
}

TEST_F(ScreenOpsTest, DeleteCharsShiftsLeftAndFillsWithPenBackground) {
  for (int i = 0; i < 80; ++i) print_ascii_char(grid, static_cast<std::uint8_t>('0' + i % 10));
  ScreenGrid& s = grid.primary;
  s.cursor_row = 0;
  s.cursor_col = 5;
  s.pen.bg_color = TerminalColor::indexed(2);
  s.pen.bold = true;
  delete_chars(s, 3, grid.width());
  const GridRow& row = *s.row_at(0);
  EXPECT_EQ(row.cells[5].inline_code, '8');
  EXPECT_EQ(row.cells[76].inline_code, '9');
  for (int i = 77; i < 80; ++i) {
    EXPECT_FALSE(row.cells[i].has_content());
    EXPECT_EQ(row.cells[i].style.bg_color, TerminalColor::indexed(2));
    EXPECT_FALSE(row.cells[i].style.bold);
  }
  EXPECT_EQ(check_row_invariants(s), "");
}

TEST_F(ScreenOpsTest, EraseCharsUsesThePen) {
  type(grid, "abcdef");
  screen().cursor_col = 1;
  screen().pen.bg_color = TerminalColor::indexed(5);
  erase_chars(grid, 2);
  EXPECT_EQ(dump_rows(screen()).substr(0, 8), "|a..def.");
  EXPECT_EQ(screen().row_at(0)->cells[2].style.bg_color, TerminalColor::indexed(5));
}

TEST_F(ScreenOpsTest, ReverseIndexScrollsDownAtTheTop) {
  TerminalGrid g(3, 4);
  type(g, "a\nb\nc");
  g.primary.cursor_row = 1;
  esc_dispatch_grid(g, 0, 'M');
  EXPECT_EQ(g.primary.cursor_row, 0);
  esc_dispatch_grid(g, 0, 'M');
  EXPECT_EQ(dump_rows(g.primary), "|....|\n|a...|\n|b...|\n");
  esc_dispatch_grid(g, 0, 'E');
  EXPECT_EQ(g.primary.cursor_row, 1);
  EXPECT_EQ(g.primary.cursor_col, 0);
}

TEST_F(ScreenOpsTest, TabStopSetAndKeypadModes) {
  screen().cursor_col = 3;
  esc_dispatch_grid(grid, 0, 'H');
  EXPECT_EQ(grid.tab_stops[3], 1);
  set_private_mode(grid, 1049, true);
  esc_dispatch_grid(grid, 0, '=');
  EXPECT_TRUE(grid.primary.app_keypad);
  EXPECT_TRUE(grid.alternate->app_keypad);
}

TEST_F(ScreenOpsTest, HyperlinksInternAndReachPrintedCells) {
  set_pen_link(grid, "https://a.test");
  const SharedLink first = screen().pen_link;
  set_pen_link(grid, "https://a.test");
  EXPECT_TRUE(first.same_object(screen().pen_link));
  type(grid, "ab");
  const GridRow& row = *screen().row_at(0);
  EXPECT_TRUE(row.cells[0].link.same_object(first));
  EXPECT_EQ(row.linked_cells, 2U);
  set_pen_link(grid, "");
  type(grid, "c");
  EXPECT_FALSE(screen().row_at(0)->cells[2].link);
  EXPECT_EQ(intern_link(screen(), "bad\xFF").uri(), "bad\xEF\xBF\xBD");
}

TEST_F(ScreenOpsTest, HyperlinkIsSavedWithTheCursorAndCarriedToTheAlternateScreen) {
  set_pen_link(grid, "https://keep");
  set_private_mode(grid, 1049, true);
  EXPECT_EQ(screen().pen_link.uri(), "https://keep");
  set_pen_link(grid, "");
  set_private_mode(grid, 1049, false);
  EXPECT_EQ(screen().pen_link.uri(), "https://keep");
}

TEST_F(ScreenOpsTest, DirectTokensApplyAndCount) {
  const std::string input = "\x1b]8;;https://t\x07";
  DirectToken link;
  link.kind = DirectToken::Kind::OscHyperlink;
  link.range0 = {5, input.size() - 1};
  DirectToken cup;
  cup.kind = DirectToken::Kind::CursorPosition;
  cup.number0 = 3;
  cup.number1 = 4;
  cup.param_count = 2;
  DirectToken el;
  el.kind = DirectToken::Kind::EraseInLine;
  el.number0 = 2;
  el.param_count = 1;
  DirectToken mode;
  mode.kind = DirectToken::Kind::PrivateMode;
  mode.number0 = 25;
  mode.flag = false;
  mode.param_count = 1;
  DirectToken shape;
  shape.kind = DirectToken::Kind::CursorStyle;
  shape.shape = cursor_shape_from_param(5);

  ParseStatistics stats;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(input.data()),
                                            input.size());
  for (const DirectToken* t : {&link, &cup, &el, &mode, &shape}) {
    apply_direct_token(grid, *t, bytes, stats);
  }
  EXPECT_EQ(screen().pen_link.uri(), "https://t");
  EXPECT_EQ(screen().cursor_row, 2);
  EXPECT_EQ(screen().cursor_col, 3);
  EXPECT_FALSE(screen().cursor_visible);
  EXPECT_EQ(screen().cursor_shape, CursorShape::bar);
  EXPECT_EQ(stats[FeedCounter::osc_sequences], 1U);
  EXPECT_EQ(stats[FeedCounter::hyperlinks], 1U);
  EXPECT_EQ(stats[FeedCounter::csi_sequences], 4U);
  EXPECT_EQ(stats[FeedCounter::csi_parameters], 4U);
  EXPECT_EQ(stats[FeedCounter::erase_sequences], 1U);
  EXPECT_EQ(stats[FeedCounter::mode_sequences], 1U);
}

TEST_F(ScreenOpsTest, LinkedTextScrollsIntoScrollBackWithItsUri) {
  TerminalGrid g(2, 8);
  set_pen_link(g, "https://docs");
  type(g, "docs");
  set_pen_link(g, "");
  type(g, "\n\n");
  ASSERT_EQ(g.primary.history_len(), 1U);
  EXPECT_EQ(dump_history(g.primary), "docs\n");
  const CompactLine& line = *g.primary.history.front();
  ASSERT_TRUE(std::holds_alternative<CompactLine::LinkedAscii>(line.form) ||
              std::holds_alternative<CompactLine::Runs>(line.form));
}

}  // namespace
}  // namespace plax::terminal
