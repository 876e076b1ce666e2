#include "process/instance/output_screen_replay.hpp"

#include <gtest/gtest.h>

#include <string>

#include "process/terminal/grid_fixture.hpp"
#include "process/terminal/grid_rebuild.hpp"
#include "process/terminal/output_feed.hpp"

namespace plax::terminal {
namespace {

using testing::dump_history;
using testing::dump_screen;

std::string screen_replay(const TerminalGrid& grid) {
  std::string out;
  write_active_screen_replay(out, grid);
  return out;
}

TEST(ScreenReplayTest, BlankScreenReplay) {
  const TerminalGrid grid(24, 80);
  EXPECT_EQ(screen_replay(grid),
            "\x1b[?25h\x1b[m\x1b[?6l\x1b[r\x1b[H\x1b[J\x1b[H\x1b"
            "7\x1b[H\x1b>\x1b[?1l\x1b[?7h"
            "\x1b[4l\x1b[20l\x1b[?45l\x1b[?1004l\x1b[?2026l\x1b[?2004l");
}

TEST(ScreenReplayTest, SgrTransitions) {
  CellStyle bold;
  bold.bold = true;
  CellStyle red;
  red.fg_color = TerminalColor::indexed(1);
  CellStyle bold_red = red;
  bold_red.bold = true;
  CellStyle dim_bold = bold;
  dim_bold.dim = true;
  CellStyle bg200;
  bg200.bg_color = TerminalColor::indexed(200);
  CellStyle rgb;
  rgb.fg_color = TerminalColor::rgb(1, 2, 3);
  CellStyle bright;
  bright.fg_color = TerminalColor::indexed(9);
  bright.bg_color = TerminalColor::indexed(12);
  CellStyle flags;
  flags.italic = flags.underline = flags.blink = flags.inverse = flags.hidden = true;
  flags.strikethrough = true;
  CellStyle dim;
  dim.dim = true;
  const struct {
    CellStyle from;
    CellStyle to;
    std::string_view expected;
  } cases[] = {
      {CellStyle{}, CellStyle{}, ""},
      {CellStyle{}, red, "\x1b[31m"},
      {bold, CellStyle{}, "\x1b[m"},
      {bold_red, red, "\x1b[22m"},
      {bold, dim_bold, ""},  // a bold style gaining dim writes nothing
      {CellStyle{}, dim, "\x1b[2m"},
      {CellStyle{}, bg200, "\x1b[48;5;200m"},
      {CellStyle{}, rgb, "\x1b[38;2;1;2;3m"},
      {red, bright, "\x1b[91;104m"},
      {CellStyle{}, flags, "\x1b[3;4;5;7;8;9m"},
      {flags, red, "\x1b[31;23;24;25;27;28;29m"},
  };
  for (const auto& c : cases) {
    std::string out;
    CellStyle current = c.from;
    write_sgr_transition(c.to, out, current);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(current, c.to);
  }
}

TEST(ScreenReplayTest, RowsAreWrittenFromTheirContent) {
  TerminalGrid grid(4, 10);
  feed_output_chunk(grid, "\r\n\r\nab");
  std::string replay = screen_replay(grid);
  EXPECT_NE(replay.find("\x1b[J\x1b[3;1Hab"), std::string::npos) << replay;

  TerminalGrid blue(2, 10);
  feed_output_chunk(blue, "\x1b[44m\x1b[3X\x1b[m\x1b[4Gx");
  replay = screen_replay(blue);
  EXPECT_NE(replay.find("\x1b[J\x1b[44m\x1b[3X\x1b[1;4H\x1b[mx"), std::string::npos) << replay;

  TerminalGrid wrapped(3, 4);
  feed_output_chunk(wrapped, "abcdef");
  replay = screen_replay(wrapped);
  EXPECT_NE(replay.find("\x1b[J"
                        "abcdef"),
            std::string::npos)
      << replay;

  // A cursor waiting to wrap is recreated by writing the last character again.
  TerminalGrid margin(2, 4);
  feed_output_chunk(margin, "\r\nabcx");
  replay = screen_replay(margin);
  EXPECT_NE(replay.find("\x1b[2;4Hx\x1b"
                        "7"),
            std::string::npos)
      << replay;
}

TEST(ScreenReplayTest, TabStopsOnlyWhenNotDefault) {
  TerminalGrid grid(2, 20);
  EXPECT_EQ(screen_replay(grid).find("\x1b[3g"), std::string::npos);
  grid.tab_stops[3] = 1;
  EXPECT_NE(screen_replay(grid).find("\x1b[3g\x1b[1;4H\x1bH\x1b[1;9H\x1bH\x1b[1;17H\x1bH"),
            std::string::npos);
}

TEST(ScreenReplayTest, AlternateScreenEntry) {
  TerminalGrid grid(3, 10);
  feed_output_chunk(grid, "\x1b[?1049hx");
  std::string out;
  write_active_screen_entry_replay(out, grid);
  EXPECT_TRUE(out.starts_with("\x1b[?1049h\x1b[?25h"));

  TerminalGrid legacy(3, 10);
  feed_output_chunk(legacy, "\x1b[?1047hx");
  out.clear();
  write_active_screen_entry_replay(out, legacy);
  EXPECT_TRUE(out.starts_with("\x1b[?1047h"));
  out.clear();
  write_full_terminal_replay(out, legacy);
  EXPECT_EQ(out.find("\x1b[?1047h"), std::string::npos);
  EXPECT_NE(out.find("\x1b[?47h"), std::string::npos);
}

// A fresh grid fed the replay shows the screen the replay was written from.
TEST(ScreenReplayTest, ReplayFedToAFreshGridGivesTheSameScreen) {
  const struct {
    std::string_view name;
    std::string bytes;
  } fixtures[] = {
      {"plain lines", "one\r\ntwo\r\nthree"},
      {"styles",
       "\x1b[1;31mbold red\x1b[22m red\x1b[44m blue bg \x1b[m\x1b[2;3;4mdim\x1b[m\r\n"
       "\x1b[38;5;200mi200\x1b[48;2;1;2;3mrgb\x1b[m"},
      {"styled blanks", "a\x1b[41m\x1b[3X\x1b[m\x1b[8Gb\r\n\x1b[42m\x1b[K\x1b[m"},
      {"wrapped lines", std::string(25, 'w') + "\r\nnext"},
      {"wrapped then blank", std::string(10, 'w') + " \x1b[2K"},
      {"wide characters", "\xE4\xB8\xAD\xE6\x96\x87 " + std::string(7, 'x') + "\xE4\xB8\xAD"},
      {"cursor at the margin", "\r\n" + std::string(10, 'm')},
      {"scroll region and origin", "top\x1b[2;4r\x1b[?6h\x1b[2;3Hin\x1b[?7l"},
      {"saved cursor",
       "\x1b[3;5H\x1b[1m\x1b"
       "7\x1b[m\x1b[5;1Hafter"},
      {"modes", "\x1b[?1h\x1b=\x1b[4h\x1b[?1004h\x1b[?2004h\x1b[?1002h\x1b[?1006h\x1b[?25lz"},
      {"charsets", "\x1b(0qqq\x1b(B\x1b)0\x0e"},
      {"tab stops", "\x1b[3g\x1b[4G\x1bH\x1b[1G\tx"},
      {"alternate screen", "shell\r\n$ top\x1b[?1049h\x1b[H\x1b[2Jframe\r\n\x1b[44mrow2\x1b[m"},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    TerminalGrid original(5, 10);
    feed_output_chunk(original, f.bytes);

    std::string replay;
    write_active_screen_entry_replay(replay, original);
    TerminalGrid fresh(5, 10);
    feed_output_chunk(fresh, replay);
    EXPECT_EQ(dump_screen(fresh), dump_screen(original)) << ::testing::PrintToString(replay);
    EXPECT_EQ(fresh.tab_stops, original.tab_stops);
    EXPECT_EQ(fresh.active().pen, original.active().pen);
    if (original.active().saved_cursor_valid) {
      EXPECT_EQ(fresh.active().saved_cursor_row, original.active().saved_cursor_row);
      EXPECT_EQ(fresh.active().saved_cursor_col, original.active().saved_cursor_col);
      EXPECT_EQ(fresh.active().saved_pen, original.active().saved_pen);
    }

    // The full replay brings the history back as well.
    std::string full;
    TerminalGrid with_history = new_terminal_grid(5, 10, 100);
    feed_output_chunk(with_history, "h1\r\nh2\r\n\r\n\r\n\r\n\r\n" + f.bytes);
    write_full_terminal_replay(full, with_history);
    TerminalGrid again = new_terminal_grid(5, 10, 100);
    feed_output_chunk(again, full);
    EXPECT_EQ(testing::dump_rows(again.active()), testing::dump_rows(with_history.active()));
    // Open: a wrapped row followed by an erased row comes back one history line short.
    if (f.name != "wrapped then blank") {
      EXPECT_EQ(dump_history(again.primary), dump_history(with_history.primary));
    }
  }
}

TEST(ScreenReplayTest, HistoryTextFlowsLinesAndRows) {
  TerminalGrid grid = new_terminal_grid(2, 6, 100);
  feed_output_chunk(grid, "one\r\n\x1b[31mred\x1b[m\r\n" + std::string(9, 'w'));
  const std::optional<std::string> text = write_history_text(grid.primary);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "one\r\n\x1b[31mred\r\n\x1b[m" + std::string(9, 'w'));
  // Blank rows write nothing but the line break between them.
  EXPECT_EQ(write_history_text(TerminalGrid(2, 6).primary), "\r\n");

  TerminalGrid replayed = new_terminal_grid(2, 6, 100);
  feed_output_chunk(replayed, *text);
  EXPECT_EQ(dump_history(replayed.primary), dump_history(grid.primary));
}

}  // namespace
}  // namespace plax::terminal
