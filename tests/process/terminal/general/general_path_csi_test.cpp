#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../grid_fixture.hpp"
#include "general_path_fixture.hpp"
#include "process/terminal/general/general_csi.hpp"

namespace plax::terminal {
namespace {

using testing::check_row_invariants;
using testing::feed;
using testing::RecordingSink;

struct CursorCase {
  const char* input;
  std::uint16_t row;
  std::uint16_t col;
};

TEST(GeneralCsiTest, CursorMovementsOnA10By20Screen) {
  const std::vector<CursorCase> cases = {
      {ESC "[5;5H" ESC "[0A", 3, 4},
      {ESC "[5;5H" ESC "[A", 3, 4},
      {ESC "[3;8r" ESC "[6;1H" ESC "[5A", 2, 0},  // inside the region: stops at its top
      {ESC "[5;8r" ESC "[3;1H" ESC "[5A", 0, 0},  // above the region: stops at row 0
      {ESC "[3;8r" ESC "[6;1H" ESC "[9B", 7, 0},  // stops at the region's bottom
      {ESC "[3;8r" ESC "[9;1H" ESC "[9B", 9, 0},  // below it: stops at the last row
      {ESC "[1;20Hx" ESC "[C", 0, 19},            // from the wrap-pending column
      {ESC "[1;20Hx" ESC "[1D", 0, 19},
      {ESC "[1;20Hx" ESC "[2D", 0, 18},
      {ESC "[1;5H" ESC "[99C", 0, 19},
      {ESC "[1;5H" ESC "[99D", 0, 0},
      {ESC "[2;5H" ESC "[2E", 3, 0},
      {ESC "[4;5H" ESC "[2F", 1, 0},
      {ESC "[4;5H" ESC "[7G", 3, 6},
      {ESC "[4;5H" ESC "[99`", 3, 19},
      {ESC "[4;5H" ESC "[6d", 5, 4},
      {ESC "[99;99f", 9, 19},
      {ESC "[;3H", 0, 2},
      {ESC "[3;3r", 0, 0},   // top = bottom: the whole screen
      {ESC "[5;10r", 4, 0},  // the cursor goes to the top even without origin mode
      {ESC "[4;5H" ESC "[s" ESC "[9;9H" ESC "[u", 3, 4},
  };
  for (const CursorCase& c : cases) {
    TerminalGrid grid(10, 20);
    feed(grid, c.input);
    EXPECT_EQ(grid.active().cursor_row, c.row) << c.input + 1;
    EXPECT_EQ(grid.active().cursor_col, c.col) << c.input + 1;
  }
}

TEST(GeneralCsiTest, ScrollRegionBoundsAreClamped) {
  TerminalGrid grid(10, 20);
  feed(grid, ESC "[3;99r");
  EXPECT_EQ(grid.active().scroll_top, 2);
  EXPECT_EQ(grid.active().scroll_bottom, 9);
  feed(grid, ESC "[8;4r");
  EXPECT_EQ(grid.active().scroll_top, 0);
  EXPECT_EQ(grid.active().scroll_bottom, 9);
}

struct PenCase {
  const char* input;
  CellStyle pen;
};

CellStyle bold_pen() {
  CellStyle s;
  s.bold = true;
  return s;
}

TEST(GeneralCsiTest, SgrInAllItsForms) {
  auto with = [](auto change) {
    CellStyle s;
    change(s);
    return s;
  };
  const std::vector<PenCase> cases = {
      {ESC "[1;31m", with([](CellStyle& s) {
         s.bold = true;
         s.fg_color = TerminalColor::indexed(1);
       })},
      {ESC "[38;5;200m", with([](CellStyle& s) { s.fg_color = TerminalColor::indexed(200); })},
      {ESC "[48;5;17m", with([](CellStyle& s) { s.bg_color = TerminalColor::indexed(17); })},
      {ESC "[38;2;10;20;30m",
       with([](CellStyle& s) { s.fg_color = TerminalColor::rgb(10, 20, 30); })},
      {ESC "[38:2:10:20:30m",
       with([](CellStyle& s) { s.fg_color = TerminalColor::rgb(10, 20, 30); })},
      {ESC "[48:5:100m", with([](CellStyle& s) { s.bg_color = TerminalColor::indexed(100); })},
      // The six-value colon form (with a colour-space field) is skipped; the rest applies.
      {ESC "[38:2::10:20:30;1m", bold_pen()},
      {ESC "[38:2:0:10:20:30m", CellStyle{}},
      {ESC "[38:5:300;1m", bold_pen()},
      // A malformed semicolon colour ends the sequence: what follows is not applied.
      {ESC "[38;5;300;1m", CellStyle{}},
      {ESC "[1;38;5;300m", bold_pen()},
      {ESC "[38;7;1m", CellStyle{}},
      {ESC "[38m", CellStyle{}},
      {ESC "[1;2m", with([](CellStyle& s) { s.dim = true; })},
      {ESC "[1;3;4;5;7;8;9m", with([](CellStyle& s) {
         s.bold = s.italic = s.underline = s.blink = s.inverse = s.hidden = s.strikethrough = true;
       })},
      {ESC "[1;3;4;5;7;8;9;22;23;24;25;27;28;29m", CellStyle{}},
      {ESC "[97;107m", with([](CellStyle& s) {
         s.fg_color = TerminalColor::indexed(15);
         s.bg_color = TerminalColor::indexed(15);
       })},
      {ESC "[31;44;39;49m", CellStyle{}},
      {ESC "[1;31m" ESC "[m", CellStyle{}},
      {ESC "[1;31m" ESC "[0m", CellStyle{}},
      {ESC "[1;31;0;4m", with([](CellStyle& s) { s.underline = true; })},
      {ESC "[;1m", bold_pen()},
      // Underline colours are not kept, but their operands are not taken for codes either.
      {ESC "[58;5;196;4m", with([](CellStyle& s) { s.underline = true; })},
      {ESC "[58;2;5;5;5;4m", with([](CellStyle& s) { s.underline = true; })},
  };
  for (const PenCase& c : cases) {
    TerminalGrid grid(4, 10);
    feed(grid, c.input);
    EXPECT_TRUE(grid.active().pen == c.pen) << c.input + 1;
  }
}

TEST(GeneralCsiTest, SgrStatisticsCountEachClassOncePerSequence) {
  TerminalGrid grid(4, 10);
  ParseStatistics s = feed(grid, ESC "[1;4;31;32;38;5;9;48;2;1;2;3;39m");
  EXPECT_EQ(s[FeedCounter::csi_sequences], 1u);
  EXPECT_EQ(s[FeedCounter::csi_parameters], 13u);
  EXPECT_EQ(s[FeedCounter::sgr_sequences], 1u);
  EXPECT_EQ(s[FeedCounter::single_param_sgr], 0u);
  EXPECT_EQ(s[FeedCounter::palette_colour_codes], 1u);
  EXPECT_EQ(s[FeedCounter::truecolour_codes], 1u);
  EXPECT_EQ(s[FeedCounter::default_colour_codes], 1u);
  EXPECT_EQ(s[FeedCounter::attribute_codes], 1u);
  EXPECT_EQ(s[FeedCounter::sgr_resets], 0u);

  // A colour's operands are not codes of their own: 38;5;1 holds no attribute code.
  s = feed(grid, ESC "[38;5;1m" ESC "[38:5:3m");
  EXPECT_EQ(s[FeedCounter::palette_colour_codes], 2u);
  EXPECT_EQ(s[FeedCounter::attribute_codes], 0u);

  s = feed(grid, ESC "[m" ESC "[0m" ESC "[0;0m");
  EXPECT_EQ(s[FeedCounter::sgr_resets], 2u);
  EXPECT_EQ(s[FeedCounter::single_param_sgr], 1u);
}

TEST(GeneralCsiTest, RedundantSingleValueSgrIsCounted) {
  TerminalGrid grid(4, 10);
  EXPECT_EQ(feed(grid, ESC "[1m")[FeedCounter::redundant_sgr], 0u);
  EXPECT_EQ(feed(grid, ESC "[1m")[FeedCounter::redundant_sgr], 1u);
  EXPECT_EQ(feed(grid, ESC "[53m")[FeedCounter::redundant_sgr], 1u);
  EXPECT_EQ(feed(grid, ESC "[2m")[FeedCounter::redundant_sgr], 0u);
  EXPECT_FALSE(grid.active().pen.bold);
  EXPECT_TRUE(grid.active().pen.dim);
  // Lists are never counted as redundant.
  EXPECT_EQ(feed(grid, ESC "[2;2m")[FeedCounter::redundant_sgr], 0u);
}

TEST(GeneralCsiTest, ErasingAndInsertingUseThePen) {
  TerminalGrid grid(2, 10);
  feed(grid, "abcdef" ESC "[1;2H" ESC "[1;31;44m" ESC "[K");
  const GridRow& row = *grid.active().row_at(0);
  EXPECT_TRUE(row.cells[5].style.bold);
  EXPECT_EQ(row.cells[5].style.bg_color, TerminalColor::indexed(4));
  feed(grid, ESC "[1;1H" ESC "[2@");
  const GridRow& shifted = *grid.active().row_at(0);
  EXPECT_FALSE(shifted.cells[0].style.bold);
  EXPECT_EQ(shifted.cells[0].style.bg_color, TerminalColor::indexed(4));
  EXPECT_EQ(check_row_invariants(grid.active()), "");

  // Lines inserted or deleted are blanked with the pen's background only.
  feed(grid, ESC "[2;1Hxy" ESC "[1;1H" ESC "[M");
  const GridRow& bottom = *grid.active().row_at(1);
  EXPECT_EQ(bottom.cells[0].style.bg_color, TerminalColor::indexed(4));
  EXPECT_FALSE(bottom.cells[0].style.bold);
  EXPECT_EQ(check_row_invariants(grid.active()), "");
}

TEST(GeneralCsiTest, InsertAndDeleteLinesShiftOnlyTheRowsDownToTheRegionBottom) {
  struct LineCase {
    const char* name;
    const char* input;
    const char* rows;
  };
  // Five numbered rows, scroll region rows 2 to 4 (1-based), then the edit.
  const std::string setup = "1\r\n2\r\n3\r\n4\r\n5" ESC "[2;4r";
  const std::vector<LineCase> cases = {
      {"IL at the region top", ESC "[2;1H" ESC "[L", "|1.|\n|..|\n|2.|\n|3.|\n|5.|\n"},
      {"DL at the region top", ESC "[2;1H" ESC "[M", "|1.|\n|3.|\n|4.|\n|..|\n|5.|\n"},
      {"IL of two in the middle", ESC "[3;1H" ESC "[2L", "|1.|\n|2.|\n|..|\n|..|\n|5.|\n"},
      {"DL more than the region holds", ESC "[2;1H" ESC "[9M", "|1.|\n|..|\n|..|\n|..|\n|5.|\n"},
      {"IL at the region bottom", ESC "[4;1H" ESC "[L", "|1.|\n|2.|\n|3.|\n|..|\n|5.|\n"},
      {"IL above the region", ESC "[1;1H" ESC "[L", "|1.|\n|2.|\n|3.|\n|4.|\n|5.|\n"},
      {"DL below the region", ESC "[5;1H" ESC "[M", "|1.|\n|2.|\n|3.|\n|4.|\n|5.|\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalGrid grid(5, 2);
    feed(grid, setup + c.input);
    EXPECT_EQ(testing::dump_rows(grid.active()), c.rows);
    EXPECT_EQ(check_row_invariants(grid.active()), "");
  }
}

TEST(GeneralCsiTest, InsertCharactersRepairsACutWideCharacter) {
  TerminalGrid grid(2, 6);
  feed(grid, "abcd\xe7\x95\x8c" ESC "[1;1H" ESC "[@");
  EXPECT_EQ(testing::dump_rows(grid.active()), "|.abcd.|\n|......|\n");
  EXPECT_EQ(check_row_invariants(grid.active()), "");
}

TEST(GeneralCsiTest, RepeatNeedsAPrintedCharacterAndStopsOnFailure) {
  TerminalGrid fresh(2, 10);
  feed(fresh, ESC "[5b");
  EXPECT_EQ(fresh.active().cursor_col, 0);

  TerminalGrid wide(2, 10);
  feed(wide, "\xe7\x95\x8c" ESC "[2b");
  EXPECT_EQ(wide.active().cursor_col, 6);

  // Line drawing repeats the drawn character, not the letter that selected it.
  TerminalGrid drawn(2, 10);
  feed(drawn, ESC "(0q" ESC "(B" ESC "[2b");
  EXPECT_EQ(testing::dump_rows(drawn.active()),
            "|\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80.......|\n|..........|\n");
}

TEST(GeneralCsiTest, QueriesBecomeEventsOnlyWithASink) {
  TerminalGrid grid(10, 20);
  feed(grid, ESC "[4;7H");
  RecordingSink sink;
  const ParseStatistics stats =
      feed(grid,
           ESC "[6n" ESC "[5n" ESC "[c" ESC "[0c" ESC "[1c" ESC "[>c" ESC "[>0c" ESC "[?u" ESC
               "[?996n" ESC "[?2031$p" ESC "[?2031h" ESC "[?25$p" ESC "[14t" ESC "[18t" ESC
               "[6;1n" ESC "[?25;1$p",
           &sink);
  ASSERT_EQ(sink.events.size(), 10u);
  EXPECT_EQ(stats[FeedCounter::events_sent], 10u);
  const auto& cpr = std::get<TerminalEvent::CursorPositionReport>(sink.events[0].payload);
  EXPECT_EQ(cpr.row, 3);
  EXPECT_EQ(cpr.column, 6);
  EXPECT_EQ(sink.events[1].kind(), TerminalEvent::Kind::primary_attributes_request);
  EXPECT_EQ(sink.events[2].kind(), TerminalEvent::Kind::primary_attributes_request);
  EXPECT_EQ(sink.events[3].kind(), TerminalEvent::Kind::secondary_attributes_request);
  EXPECT_EQ(sink.events[4].kind(), TerminalEvent::Kind::secondary_attributes_request);
  EXPECT_EQ(sink.events[5].kind(), TerminalEvent::Kind::keyboard_flags_report);
  EXPECT_EQ(sink.events[6].kind(), TerminalEvent::Kind::color_scheme_report);
  const auto& scheme_mode = std::get<TerminalEvent::ModeReport>(sink.events[7].payload);
  EXPECT_EQ(scheme_mode.mode, 2031);
  EXPECT_TRUE(scheme_mode.is_color_scheme_mode);
  EXPECT_EQ(scheme_mode.state, 2);
  const auto& cursor_mode = std::get<TerminalEvent::ModeReport>(sink.events[8].payload);
  EXPECT_EQ(cursor_mode.mode, 25);
  EXPECT_FALSE(cursor_mode.is_color_scheme_mode);
  EXPECT_EQ(cursor_mode.state, 1);  // the colour-scheme flag, now on
  const auto& size = std::get<TerminalEvent::TextAreaSizeReport>(sink.events[9].payload);
  EXPECT_EQ(size.rows, 10);
  EXPECT_EQ(size.cols, 20);

  EXPECT_EQ(feed(grid, ESC "[6n" ESC "[c")[FeedCounter::events_sent], 0u);
}

TEST(GeneralCsiTest, CursorPositionReportIsClampedFromTheWrapPendingColumn) {
  TerminalGrid grid(3, 5);
  feed(grid, "abcde");
  RecordingSink sink;
  feed(grid, ESC "[6n", &sink);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(std::get<TerminalEvent::CursorPositionReport>(sink.events[0].payload).column, 4);
}

TEST(GeneralCsiTest, KeyboardFlagStackKeepsSixtyFourEntriesOnEachScreen) {
  TerminalGrid grid(4, 10);
  std::string pushes;
  for (int i = 1; i <= 65; ++i) pushes += ESC "[>" + std::to_string(i) + "u";
  const ParseStatistics stats = feed(grid, pushes);
  EXPECT_EQ(stats[FeedCounter::mode_sequences], 65u);
  ScreenGrid& s = grid.active();
  EXPECT_EQ(s.kitty_stack_depth, 64);
  EXPECT_EQ(s.kitty_flags, 65);
  EXPECT_EQ(s.kitty_flags_stack[0], 2);  // the first push is gone
  feed(grid, ESC "[<u");
  EXPECT_EQ(s.kitty_flags, 64);
  feed(grid, ESC "[<0u");
  EXPECT_EQ(s.kitty_flags, 63);
  feed(grid, ESC "[<100u");
  EXPECT_EQ(s.kitty_stack_depth, 0);
  EXPECT_EQ(s.kitty_flags, 0);

  RecordingSink sink;
  feed(grid, ESC "[=5;2u" ESC "[?u", &sink);
  EXPECT_EQ(s.kitty_stack_depth, 1);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(std::get<TerminalEvent::KeyboardFlagsReport>(sink.events[0].payload).flags, 5);

  // With an alternate screen both stacks move, each on its own.
  feed(grid, ESC "[?1049h" ESC "[>9u");
  EXPECT_EQ(grid.primary.kitty_flags, 9);
  EXPECT_EQ(grid.alternate->kitty_flags, 9);
  EXPECT_EQ(grid.alternate->kitty_stack_depth, 2);
  feed(grid, ESC "[?1049l");
  EXPECT_EQ(grid.primary.kitty_stack_depth, 2);
}

TEST(GeneralCsiTest, KeyboardModesAreMirroredToBothScreens) {
  struct Case {
    const char* input;
    std::uint8_t modify_other_keys;
  };
  for (const Case& c : std::vector<Case>{{ESC "[>4;7m", 2},
                                         {ESC "[>4;300m", 0},
                                         {ESC "[>4;1m", 1},
                                         {ESC "[>4;2m" ESC "[>4m", 0},
                                         {ESC "[>4;2m" ESC "[>5;1m", 2}}) {
    TerminalGrid grid(4, 10);
    feed(grid, ESC "[?1049h");
    feed(grid, c.input);
    EXPECT_EQ(grid.primary.modify_other_keys, c.modify_other_keys) << c.input + 1;
    EXPECT_EQ(grid.alternate->modify_other_keys, c.modify_other_keys) << c.input + 1;
  }

  TerminalGrid grid(4, 10);
  feed(grid, ESC "[?1049h" ESC "[>1s" ESC "[5 q");
  EXPECT_TRUE(grid.primary.mouse_shift_capture);
  EXPECT_TRUE(grid.alternate->mouse_shift_capture);
  EXPECT_EQ(grid.primary.cursor_shape, CursorShape::bar);
  EXPECT_EQ(grid.alternate->cursor_shape, CursorShape::bar);
  feed(grid, ESC "[>2s" ESC "[3 q");
  EXPECT_TRUE(grid.primary.mouse_shift_capture);
  EXPECT_EQ(grid.alternate->cursor_shape, CursorShape::underline);
  feed(grid, ESC "[>s" ESC "[ q");
  EXPECT_FALSE(grid.alternate->mouse_shift_capture);
  EXPECT_EQ(grid.primary.cursor_shape, CursorShape::block);
}

TEST(GeneralCsiTest, PrivateModesAndMode1001) {
  TerminalGrid grid(4, 10);
  ParseStatistics s = feed(grid, ESC "[?25;2004l" ESC "[?1000;1006h");
  EXPECT_FALSE(grid.active().cursor_visible);
  EXPECT_FALSE(grid.active().bracketed_paste);
  EXPECT_EQ(grid.active().mouse_mode, MouseMode::press_release);
  EXPECT_EQ(grid.active().mouse_encoding, MouseEncoding::sgr);
  EXPECT_EQ(s[FeedCounter::mode_sequences], 2u);
  EXPECT_FALSE(s.mode_1001_seen());

  s = feed(grid, ESC "[?1;1001h");
  EXPECT_TRUE(s.mode_1001_seen());
  EXPECT_TRUE(grid.active().app_cursor);
  // Not as a sub-parameter, and not without the private marker.
  EXPECT_FALSE(feed(grid, ESC "[?1:1001h")[FeedCounter::flags]);
  EXPECT_FALSE(feed(grid, ESC "[1001h")[FeedCounter::flags]);
  EXPECT_FALSE(feed(grid, ESC "[?1001$p")[FeedCounter::flags]);
}

TEST(GeneralCsiTest, EraseAndModeSequencesAreCountedByShape) {
  TerminalGrid grid(4, 10);
  const ParseStatistics s =
      feed(grid, ESC "[J" ESC "[K" ESC "[X" ESC "[?J" ESC "[?2K" ESC "[P" ESC "[4h" ESC "[4l" ESC
                     "[>4;1m" ESC "[>s" ESC "[=1u" ESC "[<u" ESC "[ q");
  EXPECT_EQ(s[FeedCounter::csi_sequences], 13u);
  EXPECT_EQ(s[FeedCounter::erase_sequences], 5u);
  EXPECT_EQ(s[FeedCounter::mode_sequences], 6u);
}

TEST(GeneralCsiTest, UnknownSequencesOnlyFlushAndCount) {
  TerminalGrid grid(4, 10);
  const ParseStatistics s = feed(grid, "ab" ESC "[5y" ESC "[?5A" ESC
                                       "[1;2;3$z"
                                       "cd");
  EXPECT_EQ(s[FeedCounter::csi_sequences], 3u);
  EXPECT_EQ(s[FeedCounter::csi_parameters], 5u);
  EXPECT_EQ(s[FeedCounter::print_runs], 2u);
  EXPECT_EQ(testing::dump_rows(grid.active()).substr(0, 12), "|abcd......|");
}

}  // namespace
}  // namespace plax::terminal
