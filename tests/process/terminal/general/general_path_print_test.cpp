#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../grid_fixture.hpp"
#include "general_path_fixture.hpp"
#include "process/terminal/general/general_path.hpp"

namespace plax::terminal {
namespace {

using testing::check_row_invariants;
using testing::dump_history;
using testing::dump_screen;
using testing::feed;
using testing::RecordingSink;

// Input bytes and the screen they leave on a 4 x 10 terminal.
struct ScreenFixture {
  const char* name;
  std::string_view input;
  std::string_view screen;
};

const std::vector<ScreenFixture>& screen_fixtures() {
  static const std::vector<ScreenFixture> fixtures = {
      {"text", "hello",
       "size 4x10 cursor 0,5 primary history 0\n"
       "|hello.....|\n|..........|\n|..........|\n|..........|\n"},
      {"wrap", "abcdefghijKL",
       "size 4x10 cursor 1,2 primary history 0\n"
       "|abcdefghij|+\n|KL........|\n|..........|\n|..........|\n"},
      {"full row leaves the wrap pending", "abcdefghij",
       "size 4x10 cursor 0,10 primary history 0\n"
       "|abcdefghij|\n|..........|\n|..........|\n|..........|\n"},
      {"wide", "ab\xe7\x95\x8c",
       "size 4x10 cursor 0,4 primary history 0\n"
       "|ab\xe7\x95\x8c......|\n|..........|\n|..........|\n|..........|\n"},
      {"wide at the margin", "abcdefghi\xe7\x95\x8c",
       "size 4x10 cursor 1,2 primary history 0\n"
       "|abcdefghi.|+\n|\xe7\x95\x8c........|\n|..........|\n|..........|\n"},
      {"combining", "e\xcc\x81x",
       "size 4x10 cursor 0,2 primary history 0\n"
       "|e\xcc\x81x........|\n|..........|\n|..........|\n|..........|\n"},
      {"line drawing", ESC "(0lqk" ESC "(Bx",
       "size 4x10 cursor 0,4 primary history 0\n"
       "|\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90x......|\n|..........|\n|..........|\n"
       "|..........|\n"},
      {"shift out to G1", ESC ")0\x0eq\x0fq",
       "size 4x10 cursor 0,2 primary history 0\n"
       "|\xe2\x94\x80q........|\n|..........|\n|..........|\n|..........|\n"},
      {"CR LF", "ab\r\ncd",
       "size 4x10 cursor 1,2 primary history 0\n"
       "|ab........|\n|cd........|\n|..........|\n|..........|\n"},
      {"backspace", "abc\b\bX",
       "size 4x10 cursor 0,2 primary history 0\n"
       "|aXc.......|\n|..........|\n|..........|\n|..........|\n"},
      {"tab", "a\tb\tc",
       "size 4x10 cursor 0,10 primary history 0\n"
       "|a.......bc|\n|..........|\n|..........|\n|..........|\n"},
      {"scrolling into scroll-back", "1\r\n2\r\n3\r\n4\r\n5",
       "size 4x10 cursor 3,1 primary history 1\n"
       "|2.........|\n|3.........|\n|4.........|\n|5.........|\n"},
      {"LF at the bottom of a region", "A\r\nB\r\nC\r\nD" ESC "[2;3r" ESC "[3;1H\n",
       "size 4x10 cursor 2,0 primary history 0\n"
       "|A.........|\n|C.........|\n|..........|\n|D.........|\n"},
      {"RI at the top of a region", "A\r\nB\r\nC\r\nD" ESC "[2;3r" ESC "M",
       "size 4x10 cursor 1,0 primary history 0\n"
       "|A.........|\n|..........|\n|B.........|\n|D.........|\n"},
      {"insert line", "A\r\nB\r\nC\r\nD" ESC "[2;1H" ESC "[L",
       "size 4x10 cursor 1,0 primary history 0\n"
       "|A.........|\n|..........|\n|B.........|\n|C.........|\n"},
      {"delete line", "A\r\nB\r\nC\r\nD" ESC "[2;1H" ESC "[M",
       "size 4x10 cursor 1,0 primary history 0\n"
       "|A.........|\n|C.........|\n|D.........|\n|..........|\n"},
      {"insert more lines than the region holds", "A\r\nB\r\nC\r\nD" ESC "[2;1H" ESC "[9L",
       "size 4x10 cursor 1,0 primary history 0\n"
       "|A.........|\n|..........|\n|..........|\n|..........|\n"},
      {"delete lines inside a region", "A\r\nB\r\nC\r\nD" ESC "[1;3r" ESC "[1;1H" ESC "[2M",
       "size 4x10 cursor 0,0 primary history 0\n"
       "|C.........|\n|..........|\n|..........|\n|D.........|\n"},
      {"insert line below the region does nothing",
       "A\r\nB\r\nC\r\nD" ESC "[1;2r" ESC "[4;1H" ESC "[L",
       "size 4x10 cursor 3,0 primary history 0\n"
       "|A.........|\n|B.........|\n|C.........|\n|D.........|\n"},
      {"insert characters", "abcdef" ESC "[1;2H" ESC "[2@",
       "size 4x10 cursor 0,1 primary history 0\n"
       "|a..bcdef..|\n|..........|\n|..........|\n|..........|\n"},
      {"delete characters", "abcdef" ESC "[1;2H" ESC "[2P",
       "size 4x10 cursor 0,1 primary history 0\n"
       "|adef......|\n|..........|\n|..........|\n|..........|\n"},
      {"erase characters", "abcdef" ESC "[1;2H" ESC "[2X",
       "size 4x10 cursor 0,1 primary history 0\n"
       "|a..def....|\n|..........|\n|..........|\n|..........|\n"},
      {"erase to the end of the line", "abcdef" ESC "[1;3H" ESC "[K",
       "size 4x10 cursor 0,2 primary history 0\n"
       "|ab........|\n|..........|\n|..........|\n|..........|\n"},
      {"erase to the start of the line", "abcdef" ESC "[1;3H" ESC "[1K",
       "size 4x10 cursor 0,2 primary history 0\n"
       "|...def....|\n|..........|\n|..........|\n|..........|\n"},
      {"erase below", "ab\r\ncd\r\nef" ESC "[2;2H" ESC "[J",
       "size 4x10 cursor 1,1 primary history 0\n"
       "|ab........|\n|c.........|\n|..........|\n|..........|\n"},
      {"erase the display", "ab\r\ncd" ESC "[2J",
       "size 4x10 cursor 1,2 primary history 0\n"
       "|..........|\n|..........|\n|..........|\n|..........|\n"},
      {"tab forward twice", ESC "[2IX",
       "size 4x10 cursor 0,10 primary history 0\n"
       "|.........X|\n|..........|\n|..........|\n|..........|\n"},
      {"tab backward", ESC "[1;10H" ESC "[ZX",
       "size 4x10 cursor 0,9 primary history 0\n"
       "|........X.|\n|..........|\n|..........|\n|..........|\n"},
      {"set a tab stop", ESC "[1;4H" ESC "H\r\tX",
       "size 4x10 cursor 0,4 primary history 0\n"
       "|...X......|\n|..........|\n|..........|\n|..........|\n"},
      {"clear a tab stop", ESC "[1;9H" ESC "[g\r\tX",
       "size 4x10 cursor 0,10 primary history 0\n"
       "|.........X|\n|..........|\n|..........|\n|..........|\n"},
      {"repeat", "ab" ESC "[3b",
       "size 4x10 cursor 0,5 primary history 0\n"
       "|abbbb.....|\n|..........|\n|..........|\n|..........|\n"},
      {"scroll up", "A\r\nB\r\nC\r\nD" ESC "[2S",
       "size 4x10 cursor 3,1 primary history 2\n"
       "|C.........|\n|D.........|\n|..........|\n|..........|\n"},
      {"scroll down", "A\r\nB\r\nC\r\nD" ESC "[T",
       "size 4x10 cursor 3,1 primary history 0\n"
       "|..........|\n|A.........|\n|B.........|\n|C.........|\n"},
      {"alternate screen", "main" ESC "[?1049halt",
       "size 4x10 cursor 0,3 alternate history 0\n"
       "|alt.......|\n|..........|\n|..........|\n|..........|\n"},
      {"alternate screen left", "main" ESC "[?1049halt\r\nmore" ESC "[?1049l",
       "size 4x10 cursor 0,4 primary history 0\n"
       "|main......|\n|..........|\n|..........|\n|..........|\n"},
      {"full reset", "abc" ESC "[?7l" ESC "c",
       "size 4x10 cursor 0,0 primary history 0\n"
       "|..........|\n|..........|\n|..........|\n|..........|\n"},
      {"no autowrap", ESC "[?7labcdefghijkl",
       "size 4x10 cursor 0,9 primary history 0\n"
       "modes no-autowrap\n"
       "|abcdefghil|\n|..........|\n|..........|\n|..........|\n"},
      {"insert mode", "abc" ESC "[1;1H" ESC "[4hX",
       "size 4x10 cursor 0,1 primary history 0\n"
       "modes insert\n"
       "|Xabc......|\n|..........|\n|..........|\n|..........|\n"},
      {"newline mode", ESC "[20hab\ncd",
       "size 4x10 cursor 1,2 primary history 0\n"
       "modes newline\n"
       "|ab........|\n|cd........|\n|..........|\n|..........|\n"},
      {"origin mode", ESC "[2;3r" ESC "[?6h" ESC "[9;5HX",
       "size 4x10 cursor 2,5 primary history 0\n"
       "modes origin\n"
       "|..........|\n|..........|\n|....X.....|\n|..........|\n"},
      {"DCS and APC strings leave no trace", "a" ESC "P1$rxyz" ST "b" ESC "_hidden" ST "c",
       "size 4x10 cursor 0,3 primary history 0\n"
       "|abc.......|\n|..........|\n|..........|\n|..........|\n"},
      {"CAN abandons a sequence",
       "a" ESC "[3\x18"
       "1mb",
       "size 4x10 cursor 0,4 primary history 0\n"
       "|a1mb......|\n|..........|\n|..........|\n|..........|\n"},
      {"a control inside CSI runs at once", "abc" ESC "[\r2Cx",
       "size 4x10 cursor 0,3 primary history 0\n"
       "|abx.......|\n|..........|\n|..........|\n|..........|\n"},
      {"invalid UTF-8 is ignored",
       "a\xff"
       "b\xe7\x95"
       "c",
       "size 4x10 cursor 0,3 primary history 0\n"
       "|abc.......|\n|..........|\n|..........|\n|..........|\n"},
  };
  return fixtures;
}

TEST(GeneralPathScreenTest, FixturesLeaveTheExpectedScreen) {
  for (const ScreenFixture& f : screen_fixtures()) {
    TerminalGrid grid(4, 10);
    feed(grid, f.input);
    EXPECT_EQ(dump_screen(grid), f.screen) << f.name;
    EXPECT_EQ(check_row_invariants(grid.active()), "") << f.name;
  }
}

// Everything of a grid that output can change, as text.
std::string grid_state(const TerminalGrid& grid) {
  const ScreenGrid& s = grid.active();
  std::string out = dump_screen(grid) + dump_history(grid.primary);
  out += s.pen.bold ? "bold " : "";
  out += std::to_string(static_cast<int>(s.pen.fg_color.tag)) + ":" +
         std::to_string(s.pen.fg_color.p0) + " ";
  out += s.pen_link ? std::string(s.pen_link.uri()) : "-";
  for (const std::uint8_t stop : grid.tab_stops) out += stop != 0 ? 'T' : '_';
  out += " kitty " + std::to_string(s.kitty_flags) + "/" + std::to_string(s.kitty_stack_depth);
  return out;
}

std::string event_kinds(const RecordingSink& sink) {
  std::string out;
  for (const TerminalEvent& e : sink.events)
    out += std::to_string(static_cast<int>(e.kind())) + ",";
  return out;
}

TEST(GeneralPathScreenTest, SplittingTheInputAnywhereGivesTheSameGrid) {
  std::vector<std::string> inputs;
  for (const ScreenFixture& f : screen_fixtures()) inputs.emplace_back(f.input);
  inputs.emplace_back(ESC "[1;38;5;200m\xe7\x95\x8cX" ESC "]8;id=1;http://a;b" ST "link" ESC
                          "]8;;" BEL "x" ESC "[>1u" ESC "[6n" ESC "]52;c;aGk=" ST
                          "\xf0\x9f\x98\x80");
  for (const std::string& input : inputs) {
    TerminalGrid whole(4, 10);
    RecordingSink whole_sink;
    feed(whole, input, &whole_sink);
    const std::string expected = grid_state(whole);
    for (std::size_t split = 1; split < input.size(); ++split) {
      TerminalGrid parts(4, 10);
      RecordingSink parts_sink;
      feed(parts, std::string_view(input).substr(0, split), &parts_sink);
      feed(parts, std::string_view(input).substr(split), &parts_sink);
      ASSERT_EQ(grid_state(parts), expected) << input << " split at " << split;
      ASSERT_EQ(event_kinds(parts_sink), event_kinds(whole_sink)) << input << " at " << split;
    }
    TerminalGrid bytewise(4, 10);
    for (const char c : input) feed(bytewise, std::string_view(&c, 1));
    EXPECT_EQ(grid_state(bytewise), expected) << input << " byte by byte";
  }
}

TEST(GeneralPathScreenTest, ACharacterCutByTheEndOfARunWaitsForTheNextRun) {
  TerminalGrid grid(4, 10);
  feed(grid, "ab\xe7");
  EXPECT_EQ(grid.active().cursor_col, 2);
  EXPECT_EQ(grid.active().row_at(0)->used_width, 2);
  const ParseStatistics second = feed(grid, "\x95\x8c");
  EXPECT_EQ(grid.active().cursor_col, 4);
  EXPECT_EQ(second[FeedCounter::single_prints], 1u);
}

TEST(GeneralPathScreenTest, ReverseWrapStepsBackOntoTheWrappedRowAboveOnly) {
  TerminalGrid grid(4, 10);
  feed(grid, ESC "[?45habcdefghijk\b\b");
  EXPECT_EQ(grid.active().cursor_row, 0);
  EXPECT_EQ(grid.active().cursor_col, 9);
  EXPECT_FALSE(grid.active().row_at(0)->wrapped);
  // Without a wrapped row above, backspace at column 0 stays put.
  feed(grid, ESC "[3;1H\b");
  EXPECT_EQ(grid.active().cursor_row, 2);
  EXPECT_EQ(grid.active().cursor_col, 0);
  // Reverse wrap off: never leaves the row.
  TerminalGrid plain(4, 10);
  feed(plain, "abcdefghijk\b\b");
  EXPECT_EQ(plain.active().cursor_row, 1);
  EXPECT_EQ(plain.active().cursor_col, 0);
}

TEST(GeneralPathScreenTest, ReverseWrapOverAWideCharacterLandsOnItsFirstHalf) {
  TerminalGrid grid(4, 10);
  feed(grid, ESC "[?45habcdefgh\xe7\x95\x8cx\b\b");
  EXPECT_EQ(grid.active().cursor_row, 0);
  EXPECT_EQ(grid.active().cursor_col, 8);
}

TEST(GeneralPathStatisticsTest, TextIsWrittenInRunsBetweenOtherCallbacks) {
  TerminalGrid grid(4, 10);
  const ParseStatistics stats = feed(grid, "ab" ST "cd\r\n" ESC "(0q");
  EXPECT_EQ(stats[FeedCounter::bytes], 12u);
  EXPECT_EQ(stats[FeedCounter::print_runs], 2u);
  EXPECT_EQ(stats[FeedCounter::printed_bytes], 4u);
  EXPECT_EQ(stats[FeedCounter::longest_run], 2u);
  EXPECT_EQ(stats[FeedCounter::esc_dispatches], 2u);
  EXPECT_EQ(stats[FeedCounter::controls], 2u);
  EXPECT_EQ(stats[FeedCounter::single_prints], 1u);
  EXPECT_EQ(dump_screen(grid),
            "size 4x10 cursor 1,1 primary history 0\n"
            "modes dec-graphics\n"
            "|abcd......|\n|\xe2\x94\x80.........|\n|..........|\n|..........|\n");
  EXPECT_TRUE(grid.pending_text.empty());
}

TEST(GeneralPathStatisticsTest, ARunOverNothingReturnsZeros) {
  TerminalGrid grid(4, 10);
  EXPECT_EQ(feed(grid, ""), ParseStatistics{});
}

TEST(GeneralPathStatisticsTest, RowWorkGrowthIsReportedAndNeverNegative) {
  TerminalGrid grid(4, 10);
  const ParseStatistics grew = feed(grid, ESC "[44m" ESC "[2K");
  std::uint64_t growth = 0;
  for (std::size_t i = 22; i <= 34; ++i) growth += grew.counters[i];
  EXPECT_GT(growth, 0u);

  // Work done on the alternate screen disappears with it; the run that leaves reports 0.
  feed(grid, ESC "[?1049h" ESC "[2K" ESC "[2;1H" ESC "[2K");
  const ParseStatistics left = feed(grid, ESC "[?1049l");
  for (std::size_t i = 22; i <= 34; ++i) EXPECT_EQ(left.counters[i], 0u) << i;
}

TEST(GeneralPathStatisticsTest, AnUnplaceableCharacterSetsPrintFailedAndTheRunGoesOn) {
  TerminalGrid grid(2, 1);
  const ParseStatistics stats = feed(grid, "\xe7\x95\x8cx");
  EXPECT_TRUE(stats.print_failed());
  EXPECT_EQ(dump_screen(grid), "size 2x1 cursor 0,1 primary history 0\n|x|\n|.|\n");
}

TEST(GeneralPathStatisticsTest, PendingTextCapacityIsCutBackAfterALongRun) {
  TerminalGrid grid(4, 10);
  feed(grid, std::string(200000, 'x'));
  EXPECT_LE(grid.pending_text.capacity(), 65536u);
  EXPECT_EQ(grid.primary.history_len(), 19996u);
}

}  // namespace
}  // namespace plax::terminal

namespace plax::terminal {
namespace {

// Random streams built from escape-sequence tokens: whatever arrives, the rows stay consistent
// and a split stream gives the same grid as a whole one.
TEST(GeneralPathScreenTest, RandomTokenStreamsKeepRowsConsistent) {
  const std::vector<std::string> tokens = {"ab",           "xyz ",
                                           "\xe7\x95\x8c", "e\xcc\x81",
                                           "\xc3\xa9",     "\r",
                                           "\n",           "\b",
                                           "\t",           "\x0e",
                                           "\x0f",         ESC "(0",
                                           ESC ")0",       ESC "(B",
                                           ESC "M",        ESC "D",
                                           ESC "E",        ESC "7",
                                           ESC "8",        ESC "c",
                                           ESC "H",        ESC "[2@",
                                           ESC "[3P",      ESC "[2X",
                                           ESC "[K",       ESC "[1K",
                                           ESC "[2K",      ESC "[J",
                                           ESC "[1J",      ESC "[2J",
                                           ESC "[2L",      ESC "[9M",
                                           ESC "[S",       ESC "[2T",
                                           ESC "[2;4r",    ESC "[r",
                                           ESC "[3;7H",    ESC "[9;99H",
                                           ESC "[A",       ESC "[3B",
                                           ESC "[5C",      ESC "[2D",
                                           ESC "[I",       ESC "[Z",
                                           ESC "[4b",      ESC "[g",
                                           ESC "[3g",      ESC "[4h",
                                           ESC "[4l",      ESC "[20h",
                                           ESC "[20l",     ESC "[?7l",
                                           ESC "[?7h",     ESC "[?6h",
                                           ESC "[?6l",     ESC "[?45h",
                                           ESC "[?1049h",  ESC "[?1049l",
                                           ESC "[?47h",    ESC "[?47l",
                                           ESC "[1;44m",   ESC "[38;2;1;2;3m",
                                           ESC "[0m",      ESC "]8;;u" ST,
                                           ESC "]8;;" BEL, ESC "[>1u",
                                           ESC "[<u",      ESC "[s",
                                           ESC "[u",       ESC "P1$r" ST,
                                           ESC "[",        "\x1b",
                                           "\xe7"};
  std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
  auto next = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int stream = 0; stream < 300; ++stream) {
    std::string input;
    const std::size_t length = 5 + next() % 40;
    for (std::size_t i = 0; i < length; ++i) input += tokens[next() % tokens.size()];
    TerminalGrid whole(5, 8);
    feed(whole, input);
    ASSERT_EQ(check_row_invariants(whole.primary), "") << stream;
    if (whole.alternate) {
      ASSERT_EQ(check_row_invariants(*whole.alternate), "") << stream;
    }
    const std::size_t split = next() % (input.size() + 1);
    TerminalGrid parts(5, 8);
    feed(parts, std::string_view(input).substr(0, split));
    feed(parts, std::string_view(input).substr(split));
    ASSERT_EQ(dump_screen(parts) + dump_history(parts.primary),
              dump_screen(whole) + dump_history(whole.primary))
        << stream << " split at " << split;
  }
}

}  // namespace
}  // namespace plax::terminal
