#include "vt/screen_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/unicode_text.hpp"

namespace plax::vt {
namespace {

void expect_same_screen(const ScreenModel& a, const ScreenModel& b, ModelScreen screen) {
  ASSERT_EQ(a.rows(), b.rows());
  ASSERT_EQ(a.cols(), b.cols());
  for (std::uint16_t r = 0; r < a.rows(); ++r) {
    for (std::uint16_t c = 0; c < a.cols(); ++c) {
      ASSERT_EQ(a.cell(r, c, screen), b.cell(r, c, screen)) << "row " << r << " col " << c;
    }
  }
}

// Everything a reader of the model sees: both screens, cursors, pen, modes and scroll-back.
void expect_same_model(const ScreenModel& a, const ScreenModel& b) {
  ASSERT_EQ(a.alternate_screen_active(), b.alternate_screen_active());
  ASSERT_NO_FATAL_FAILURE(expect_same_screen(a, b, ModelScreen::active));
  ASSERT_NO_FATAL_FAILURE(expect_same_screen(a, b, ModelScreen::primary));
  ASSERT_EQ(a.cursor(), b.cursor());
  ASSERT_EQ(a.cursor(ModelScreen::primary), b.cursor(ModelScreen::primary));
  ASSERT_EQ(a.pen(), b.pen());
  ASSERT_EQ(a.modes(), b.modes());
  ASSERT_EQ(a.scrollback_size(), b.scrollback_size());
  for (std::size_t i = 0; i < a.scrollback_size(); ++i) {
    ASSERT_EQ(a.scrollback_line(i), b.scrollback_line(i)) << "scroll-back line " << i;
  }
}

// Feeds the formatted state of `model` into a fresh model of the same size and checks that
// everything the state carries came across.
void expect_round_trip(const ScreenModel& model) {
  const std::string state = model.formatted_state();
  ScreenModel copy(model.rows(), model.cols(), 0);
  copy.feed(state);
  EXPECT_EQ(copy.alternate_screen_active(), model.alternate_screen_active());
  expect_same_screen(model, copy, ModelScreen::active);
  expect_same_screen(model, copy, ModelScreen::primary);
  EXPECT_EQ(copy.cursor(), model.cursor());
  EXPECT_EQ(copy.pen(), model.pen());
  EXPECT_EQ(copy.modes(), model.modes());
  // Equal states write equal bytes.
  EXPECT_EQ(copy.formatted_state(), state);
}

TEST(ScreenModel, FormattedStateRebuildsCellsCursorPenAndModes) {
  ScreenModel model(6, 20, 100);
  model.feed(std::string_view(
      "plain \x1b[1;31mbold red\x1b[0m\r\n"
      "\x1b[3;4;38;5;200;48;2;1;2;3mstyled\x1b[m \xe4\xb8\x80wide e\xcc\x81\r\n"
      "\x1b[44m\x1b[5X\x1b[m\x1b[5Cafter erase\r\n"
      "\x1b[7;9;5mrev\x1b[21mdbl\x1b[m\x1b[4:3mcurly\x1b[m\r\n"
      "12345678901234567890"  // fills the row to the last column
      "\x1b[?1h\x1b=\x1b[?1006h\x1b[?1002h\x1b[?2004h\x1b[?1004h\x1b[4h\x1b[20h\x1b[?7l"
      "\x1b[2;5r\x1b[5 q\x1b[?25l\x1b)0\x1b[3;7H\x1b[1;32;45m"));
  EXPECT_EQ(model.row_text(0), "plain bold red");
  EXPECT_EQ(model.row_text(1), "styled \xe4\xb8\x80wide e\xcc\x81");
  EXPECT_EQ(model.row_text(4), "12345678901234567890");
  EXPECT_TRUE(model.cell(1, 8).wide_spacer());
  EXPECT_EQ(model.cell(1, 7).width, 2);

  const ScreenModes& modes = model.modes();
  EXPECT_TRUE(modes.cursor_keys_application);
  EXPECT_TRUE(modes.keypad_application);
  EXPECT_EQ(modes.mouse, MouseTracking::drag);
  EXPECT_EQ(modes.mouse_encoding, MouseEncoding::sgr);
  EXPECT_TRUE(modes.bracketed_paste);
  EXPECT_TRUE(modes.insert);
  EXPECT_FALSE(modes.autowrap);
  EXPECT_EQ(modes.scroll_top, 1);
  EXPECT_EQ(modes.scroll_bottom, 4);
  EXPECT_EQ(modes.g1, '0');
  const ModelCursor cursor = model.cursor();
  EXPECT_EQ(cursor.row, 2);
  EXPECT_EQ(cursor.col, 6);
  EXPECT_FALSE(cursor.visible);
  EXPECT_EQ(cursor.shape, CursorShape::bar);
  EXPECT_TRUE(model.pen().bold);
  EXPECT_EQ(model.pen().bg, ModelColor::indexed(5));

  expect_round_trip(model);
}

TEST(ScreenModel, OriginModeCursorSurvivesRoundTrip) {
  ScreenModel model(8, 10, 0);
  model.feed(std::string_view("\x1b[3;6r\x1b[?6h\x1b[2;4Hx"));
  EXPECT_EQ(model.cursor().row, 3);
  EXPECT_EQ(model.cursor().col, 4);
  expect_round_trip(model);
}

TEST(ScreenModel, AlternateScreenKeepsPrimaryReadable) {
  ScreenModel model(4, 10, 10);
  model.feed(std::string_view("shell$ \x1b[32mls\x1b[m"));
  model.feed(std::string_view("\x1b[?1049h\x1b[Hfull\x1b[2;3Hscreen"));
  ASSERT_TRUE(model.alternate_screen_active());
  EXPECT_EQ(model.row_text(0), "full");
  EXPECT_EQ(model.row_text(0, ModelScreen::primary), "shell$ ls");
  EXPECT_EQ(model.cursor(ModelScreen::primary).col, 9);
  expect_round_trip(model);

  model.feed(std::string_view("\x1b[?1049l"));
  EXPECT_FALSE(model.alternate_screen_active());
  EXPECT_EQ(model.row_text(0), "shell$ ls");
  EXPECT_EQ(model.cursor().col, 9);
}

TEST(ScreenModel, Mode47SwitchesScreens) {
  ScreenModel model(3, 10, 0);
  model.feed(std::string_view("main\x1b[?47h"));
  EXPECT_TRUE(model.alternate_screen_active());
  EXPECT_EQ(model.row_text(0, ModelScreen::primary), "main");
  model.feed(std::string_view("\x1b[?47l"));
  EXPECT_FALSE(model.alternate_screen_active());
  EXPECT_EQ(model.row_text(0), "main");
}

TEST(ScreenModel, ResizeCutsAndPadsWithoutRewrap) {
  ScreenModel model(4, 10, 50);
  // A line that wraps onto a second row, then two more rows; the cursor ends on the last row.
  model.feed(std::string_view("0123456789abcde\r\nthird\r\nfourth"));
  ASSERT_EQ(model.row_text(1), "abcde");

  model.resize(2, 6);  // fewer rows and columns
  EXPECT_EQ(model.rows(), 2);
  EXPECT_EQ(model.cols(), 6);
  EXPECT_EQ(model.row_text(0), "012345");  // cut at the right, not rewrapped
  EXPECT_EQ(model.row_text(1), "abcde");   // bottom rows cut, top rows kept
  EXPECT_EQ(model.scrollback_size(), 0u);  // nothing pushed into the scroll-back
  EXPECT_EQ(model.cursor().row, 1);

  model.resize(5, 12);  // more rows and columns: blank at the bottom and right
  EXPECT_EQ(model.row_text(0), "012345");
  EXPECT_EQ(model.row_text(1), "abcde");
  for (std::uint16_t r = 2; r < 5; ++r) EXPECT_EQ(model.row_text(r), "");
  EXPECT_EQ(model.modes().scroll_bottom, 4);
  model.feed(std::string_view("\r\nnext"));
  EXPECT_EQ(model.row_text(2), "next");
}

TEST(ScreenModel, ScrollRegionFollowsResize) {
  ScreenModel model(6, 10, 10);
  model.feed(std::string_view("\x1b[2;5r"));
  model.resize(4, 10);  // the region's bottom is cut, its top stays
  EXPECT_EQ(model.modes().scroll_top, 1);
  EXPECT_EQ(model.modes().scroll_bottom, 3);
  // Line feeds at the bottom scroll only the region: row 0 stays and nothing reaches the
  // scroll-back.
  model.feed(std::string_view("\x1b[1;1HT\x1b[4;1H\n\n"));
  EXPECT_EQ(model.row_text(0), "T");
  EXPECT_EQ(model.scrollback_size(), 0u);
  expect_round_trip(model);

  ScreenModel whole(4, 10, 0);
  whole.resize(7, 10);  // a whole-screen region grows with the screen
  EXPECT_EQ(whole.modes().scroll_bottom, 6);
}

TEST(ScreenModel, ResizeWhileAlternateResizesBothScreens) {
  ScreenModel model(4, 8, 0);
  model.feed(std::string_view("p0\r\np1\r\np2\r\np3\x1b[?1049h\x1b[Ha0\r\na1\r\na2\r\na3"));
  model.resize(2, 4);
  EXPECT_EQ(model.row_text(0), "a0");
  EXPECT_EQ(model.row_text(1), "a1");
  EXPECT_EQ(model.row_text(1, ModelScreen::primary), "p1");
  model.feed(std::string_view("\x1b[?1049l"));
  EXPECT_EQ(model.row_text(0), "p0");
  EXPECT_EQ(model.row_text(1), "p1");
}

TEST(ScreenModel, ScrollbackKeepsNewestLinesUpToLimit) {
  ScreenModel model(2, 10, 3);
  for (int i = 0; i < 8; ++i) model.feed("line" + std::to_string(i) + "\r\n");
  ASSERT_EQ(model.scrollback_size(), 3u);
  EXPECT_EQ(cells_text(model.scrollback_line(0)), "line4");
  EXPECT_EQ(cells_text(model.scrollback_line(2)), "line6");
  EXPECT_EQ(model.row_text(0), "line7");

  ScreenModel none(2, 10, 0);
  for (int i = 0; i < 4; ++i) none.feed(std::string_view("x\r\n"));
  EXPECT_EQ(none.scrollback_size(), 0u);
}

TEST(ScreenModel, FullResetRestoresDefaults) {
  ScreenModel model(3, 10, 0);
  model.feed(
      std::string_view("\x1b[?1h\x1b[2;3r\x1b[?1049hx\x1b"
                       "c"));
  EXPECT_FALSE(model.alternate_screen_active());
  EXPECT_EQ(model.modes(), ScreenModel(3, 10, 0).modes());
  EXPECT_EQ(model.row_text(0), "");
}

TEST(ScreenModel, SizeIsAtLeastOne) {
  ScreenModel model(0, 0, 0);
  EXPECT_EQ(model.rows(), 1);
  EXPECT_EQ(model.cols(), 1);
  model.resize(0, 0);
  EXPECT_EQ(model.rows(), 1);
  model.feed(std::string_view("abc"));
  expect_round_trip(model);
}

// Sequences the screen library crashes on when fed as they are.
TEST(ScreenModel, LongParameterListsActLikeTheTerminalModel) {
  ScreenModel model(3, 30, 0);
  // 20 attributes: the last ones (underline, red on blue) still apply.
  model.feed(std::string_view("\x1b[1;2;3;5;7;9;22;23;25;27;29;0;0;0;0;1;3;4;31;44mx"));
  const ModelStyle style = model.cell(0, 0).style;
  EXPECT_TRUE(style.bold);
  EXPECT_TRUE(style.italic);
  EXPECT_EQ(style.underline, 1);
  EXPECT_EQ(style.fg, ModelColor::indexed(1));
  EXPECT_EQ(style.bg, ModelColor::indexed(4));
  // An extended colour is not cut apart by the split.
  model.feed(std::string_view("\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;38;2;10;20;30;1my"));
  EXPECT_EQ(model.cell(0, 1).style.fg, ModelColor::rgb(10, 20, 30));
  EXPECT_TRUE(model.cell(0, 1).style.bold);
  // Modes past the 16th value are set too.
  model.feed(std::string_view("\x1b[?1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;2004h"));
  EXPECT_TRUE(model.modes().bracketed_paste);
  // Other sequences, sub-parameters, empty values and oversized values: no crash, and the
  // leading values still act.
  std::string cup = "\x1b[2;5";
  for (int i = 0; i < 40; ++i) cup += ";7";
  model.feed(cup + "H");
  EXPECT_EQ(model.cursor().row, 1);
  EXPECT_EQ(model.cursor().col, 4);
  model.feed(
      std::string_view("\x1b[38:1:1:1:1:1:1:1:1:1:1:1:1:1:1:1:1:1:1:1m"
                       "\x1b[;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;m"
                       "\x1b[99999999999999999999;99999999999999999H"
                       "\x1b[1 !\"#$%&'()*+,-./m"));
  EXPECT_EQ(model.cursor().row, 2);
  EXPECT_EQ(model.cursor().col, 29);
}

TEST(ScreenModel, WideCharacterOnOneColumnScreenIsSkipped) {
  ScreenModel model(2, 1, 0);  // rows, cols
  model.feed(std::string_view("\xe6\x97\xa5"));
  EXPECT_EQ(model.row_text(0), "");
  EXPECT_EQ(model.cursor().col, 0);
  // Also through REP, a double-width line, and an emoji only the screen library finds wide.
  model.feed(std::string_view("\xe6\x97\xa5\x1b[3b\x1b#6x\x1b#3\xe2\x8c\x9a"));
  EXPECT_EQ(model.row_text(0), "x");
  ScreenModel resized(2, 4, 0);
  resized.feed(std::string_view("\xe6\x97\xa5"));
  resized.resize(2, 1);
  resized.feed(
      std::string_view("\xe6\x97\xa5"
                       "a"));
  expect_round_trip(resized);
}

TEST(ScreenModel, RepeatOfWideCharacterAtTheMargin) {
  ScreenModel model(3, 5, 0);
  model.feed(std::string_view("xy\xe6\x97\xa5\x1b[2b"));
  EXPECT_EQ(model.row_text(0), "xy\xe6\x97\xa5");
  EXPECT_EQ(model.row_text(1), "\xe6\x97\xa5\xe6\x97\xa5");
  ScreenModel ascii(2, 10, 0);
  ascii.feed(std::string_view("\x1b[5bab\x1b[3b"));  // nothing printed yet: nothing repeated
  EXPECT_EQ(ascii.row_text(0), "abbbb");
}

TEST(ScreenModel, ControlStringsAndStaleMarginsAreHarmless) {
  ScreenModel model(1, 1, 0);
  // A status-string request (DECRQSS) the library over-reads when answering; titles and
  // other strings, long ones too, leave the screen alone.
  model.feed(std::string_view("\x1bP$q6\x0f"));
  model.feed(std::string_view("\x07\x1b]0;" + std::string(100000, 't') + "\x07x\x1b_apc\x1b\\"));
  EXPECT_EQ(model.row_text(0), "x");
  // A scroll region and left/right margins that no longer fit after a resize.
  ScreenModel region(1, 2, 0);
  region.resize(3, 5);
  region.feed(std::string_view("\x1b[3r\x1b[?69h\x1b[2;4s"));
  region.resize(1, 1);
  region.feed(std::string_view("\x1b[L\x1b[MLq"));
  EXPECT_EQ(region.row_text(0), "q");
}

// The same output fed whole or cut at random points leaves the same model: random
// escape-heavy chunks on screens of several sizes, with the same resizes between them. Where
// the model splits its writes to the library must not show.
TEST(ScreenModel, RandomOutputLeavesTheSameModelWholeOrSplit) {
  std::mt19937 random(20240517);
  const std::string pieces[] = {"\x1b[",
                                "\x1b]",
                                "\x1bP",
                                "\x1b",
                                ";",
                                ":",
                                "?",
                                ">",
                                "!",
                                " ",
                                "$",
                                "\"",
                                "#",
                                "0",
                                "1",
                                "9",
                                "65535",
                                "4294967296",
                                "m",
                                "H",
                                "b",
                                "@",
                                "P",
                                "X",
                                "L",
                                "M",
                                "S",
                                "T",
                                "r",
                                "h",
                                "l",
                                "J",
                                "K",
                                "q",
                                "\x07",
                                "\x1b\\",
                                "\r",
                                "\n",
                                "\b",
                                "\t",
                                "\x18",
                                "\x0e",
                                "\x0f",
                                "\xe6\x97\xa5",
                                "\xf0\x9f\x98\x80",
                                "\xcc\x81",
                                "\xe2\x8c\x9a",
                                "\xe3\x80\xac",
                                "\xe2\x83\x97",
                                "\x1b(0",
                                "\x1b(B",
                                "q",
                                "7",
                                "\xc2\x9b",
                                "\x9b",
                                "\xff",
                                "a",
                                "?1049",
                                "?47",
                                "?7",
                                "?6",
                                "4",
                                "6",
                                "3",
                                "c",
                                "8"};
  const std::uint16_t sizes[][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 5}, {24, 80}};
  for (const auto& size : sizes) {
    for (int round = 0; round < 40; ++round) {
      ScreenModel whole(size[0], size[1], 5);
      ScreenModel split(size[0], size[1], 5);
      std::string history;  // everything fed so far, for the failure message
      for (int chunk = 0; chunk < 20; ++chunk) {
        std::string bytes;
        const int count = static_cast<int>(random() % 60);
        for (int i = 0; i < count; ++i) bytes += pieces[random() % std::size(pieces)];
        history += bytes;
        whole.feed(bytes);
        for (std::size_t at = 0; at < bytes.size();) {
          const std::size_t length = 1 + random() % std::min<std::size_t>(bytes.size() - at, 8);
          split.feed(std::string_view(bytes).substr(at, length));
          at += length;
        }
        expect_same_model(whole, split);
        if (HasFailure()) {
          ADD_FAILURE() << "after " << testing::PrintToString(history) << " on " << size[0] << "x"
                        << size[1];
          return;
        }
        if (random() % 10 == 0) {
          const auto rows = static_cast<std::uint16_t>(1 + random() % 4);
          const auto cols = static_cast<std::uint16_t>(1 + random() % 6);
          whole.resize(rows, cols);
          split.resize(rows, cols);
          history += "<resize " + std::to_string(rows) + "x" + std::to_string(cols) + ">";
        }
      }
    }
  }
}

// Output the screen library once crashed or hung on: a double-width character split by a
// control on a one-column screen, and printing after a character set it does not know.
TEST(ScreenModel, SurvivesOutputTheLibraryCannotTake) {
  ScreenModel narrow(1, 1, 10);
  narrow.feed(
      std::string("\xe5\xab\x00"
                  "0\x01\xa6",
                  6));
  EXPECT_EQ(narrow.row_text(0), "0");
  ScreenModel model(3, 10, 10);
  model.feed("\x1b/[biv\x1b)[ok");
  EXPECT_EQ(model.row_text(0), "bivok");
  // A control inside ESC [ leaves it a CSI: here REP, of the last character.
  model.feed("\x1b\x03[b");
  EXPECT_EQ(model.row_text(0), "bivokk");
}

// Line drawing applies to ASCII right after a UTF-8 character too, in one write or two.
TEST(ScreenModel, LineDrawingAfterAUtf8Character) {
  for (const std::size_t step : {std::size_t{1}, std::size_t{100}}) {
    ScreenModel model(2, 6, 0);
    const std::string bytes = "\x1b(0\xc3\xa9q\xe4\xb8\x80x\x1b(Bq";
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      model.feed(std::string_view(bytes).substr(at, step));
    }
    EXPECT_EQ(model.row_text(0), "\xc3\xa9\xe2\x94\x80\xe4\xb8\x80\xe2\x94\x82q");
  }
}

// Marks whose width the screen library counts differently from the terminal model: it adds two
// columns for U+302A..U+302F and U+3099..U+309A when they come with their character (and once
// crashed on a screen too narrow for the sum), joins U+302E, U+302F and the Hangul vowels
// U+1160..U+11FF that the terminal model prints, and prints newer marks (U+0487) that the
// terminal model joins.
TEST(ScreenModel, MarksTheLibraryCountsDifferentlyKeepTheTerminalLayout) {
  struct Case {
    const char* name;
    std::uint16_t rows, cols;
    std::string bytes;
    std::string row0;      // text of the first row
    std::uint16_t cursor;  // cursor column
    bool pending;
  };
  const std::string ideo_mark = "\xe3\x80\xac";   // U+302C, wide to the library
  const std::string kana_mark = "\xe3\x82\x99";   // U+3099
  const std::string wide_vowel = "\xe3\x80\xae";  // U+302E: joined by the library, wide to us
  const std::string jungseong = "\xe1\x85\xa0";   // U+1160: joined by the library, printed by us
  const std::string new_mark = "\xd2\x87";        // U+0487: printed by the library, joined by us
  const std::string wide = "\xe4\xb8\x80";        // U+4E00
  const std::string acute = "\xcc\x81";           // U+0301
  const Case cases[] = {
      {"the crash: one row, two columns", 1, 2, "l" + ideo_mark, "l" + ideo_mark, 1, false},
      {"kana voicing mark", 1, 2, "l" + kana_mark, "l" + kana_mark, 1, false},
      {"after another mark", 2, 3, "e" + acute + ideo_mark, "e" + acute + ideo_mark, 1, false},
      {"several in a row", 1, 2, "l" + ideo_mark + kana_mark + ideo_mark,
       "l" + ideo_mark + kana_mark + ideo_mark, 1, false},
      {"before more text", 1, 4, "l" + ideo_mark + "m", "l" + ideo_mark + "m", 2, false},
      {"after a wide character", 1, 3, wide + ideo_mark, wide + ideo_mark, 2, false},
      {"wide character at the margin: left out", 2, 2, wide + ideo_mark, wide, 0, true},
      {"at the margin with a wrap pending: left out", 1, 2, "ab" + ideo_mark, "ab", 1, true},
      {"one-column screen", 2, 1, "l" + ideo_mark, "l", 0, true},
      {"margin, autowrap off", 1, 2, "\x1b[?7lab" + ideo_mark, "ab", 1, false},
      {"alone at the start", 1, 2, ideo_mark, "", 0, false},
      {"after a cursor move", 1, 4, "ab\x1b[D" + ideo_mark + "c", "ac", 2, false},
      {"after an SGR: left out", 1, 3, "l\x1b[1m" + ideo_mark, "l", 1, false},
      {"in insert mode", 1, 3, "\x1b[4hl" + ideo_mark + "m", "l" + ideo_mark + "m", 2, false},
      {"wide to us, joined by the library", 1, 4, "l" + wide_vowel + "m", "lm", 2, false},
      {"joined by the library, printed by us", 1, 4, "a" + jungseong + "b", "ab", 2, false},
      {"REP of one the library joins", 1, 4, "a" + jungseong + "\x1b[3b", "a", 1, false},
      {"printed by the library, joined by us", 1, 4, "a" + new_mark + "b", "ab", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel whole(c.rows, c.cols, 0);
    whole.feed(c.bytes);
    EXPECT_EQ(whole.row_text(0), c.row0);
    EXPECT_EQ(whole.cursor().col, c.cursor);
    EXPECT_EQ(whole.cursor().pending_wrap, c.pending);
    if (!c.pending) expect_round_trip(whole);
    // The same bytes in pieces of every size leave the same screen.
    for (std::size_t step = 1; step < c.bytes.size(); ++step) {
      ScreenModel split(c.rows, c.cols, 0);
      for (std::size_t at = 0; at < c.bytes.size(); at += step) {
        split.feed(std::string_view(c.bytes).substr(at, step));
      }
      expect_same_screen(whole, split, ModelScreen::active);
      EXPECT_EQ(split.cursor(), whole.cursor());
    }
  }
}

// Every such mark after every kind of character, at every column of small screens: no cell
// grows wider than its character, and the cursor stays on the screen.
TEST(ScreenModel, MarksOnNarrowScreensNeverWidenACell) {
  const char32_t marks[] = {0x302A, 0x302B, 0x302C, 0x302D, 0x302E, 0x302F, 0x3099,
                            0x309A, 0x0301, 0x1160, 0x0487, 0x200D, 0xFE0F};
  const std::string bases[] = {"a", "\xe4\xb8\x80", "e\xcc\x81", "\xe2\x8c\x9a", ""};
  const std::string befores[] = {"", "\x1b[?7l", "\x1b[4h",
                                 "\x1b"
                                 "7"};
  for (std::uint16_t rows = 1; rows <= 2; ++rows) {
    for (std::uint16_t cols = 1; cols <= 4; ++cols) {
      for (std::uint16_t col = 0; col < cols; ++col) {
        for (const std::string& before : befores) {
          for (const std::string& base : bases) {
            for (const char32_t mark : marks) {
              std::string bytes = before + "\x1b[1;" + std::to_string(col + 1) + "H" + base;
              text::append_utf8(bytes, mark);
              text::append_utf8(bytes, mark);
              bytes += "z";
              SCOPED_TRACE(testing::PrintToString(bytes) + " on " + std::to_string(rows) + "x" +
                           std::to_string(cols));
              ScreenModel model(rows, cols, 0);
              model.feed(bytes);
              ASSERT_LT(model.cursor().col, cols);
              for (std::uint16_t r = 0; r < rows; ++r) {
                const std::vector<ModelCell> cells = model.row_cells(r);
                for (std::uint16_t c = 0; c < cols; ++c) {
                  // A spacer only ever follows a double-width character.
                  const bool spacer_ok =
                      !cells[c].wide_spacer() || (c > 0 && cells[c - 1].width == 2);
                  const bool wide_ok =
                      cells[c].width != 2 || (c + 1 < cols && cells[c + 1].wide_spacer());
                  ASSERT_TRUE(spacer_ok && wide_ok) << "col " << c;
                }
              }
            }
          }
        }
      }
    }
  }
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Marks join their cell while it holds at most 32 bytes and are dropped after, as in the
// terminal grid, so they never reach the library: a flood of them leaves what it holds as it
// was. The library itself shows at most six code points of a cell (always within the cap).
TEST(ScreenModel, MarkFloodStopsAtTheCellCap) {
  const std::string acute = "\xcc\x81";  // U+0301
  struct Case {
    const char* name;
    std::size_t per_feed;  // marks in one feed() call
  };
  const Case cases[] = {{"one feed", 100000}, {"one mark per feed", 1}, {"seven per feed", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel model(2, 10, 0);
    model.feed("e");
    const std::size_t held = model.library_heap_bytes();
    const std::string chunk = repeated(acute, c.per_feed);
    for (std::size_t fed = 0; fed < 100000; fed += c.per_feed) model.feed(chunk);
    EXPECT_LE(model.library_heap_bytes(), held + 256);
    EXPECT_EQ(model.row_text(0), "e" + repeated(acute, kMaxCellChars - 1));
    EXPECT_EQ(model.cursor().col, 1);
    model.feed("x");
    EXPECT_EQ(model.row_text(0), "e" + repeated(acute, kMaxCellChars - 1) + "x");
  }
}

// Marks of two, three and four bytes up to the cap and past it, after narrow and wide
// characters: the cell shows its first six code points, the cursor stays after it, and the same
// bytes fed whole, byte by byte or in pieces leave the same screen.
TEST(ScreenModel, MarksAroundTheCellCap) {
  const std::string acute = "\xcc\x81";             // U+0301, 2 bytes
  const std::string arrow = "\xe2\x83\x97";         // U+20D7, 3 bytes
  const std::string selector = "\xf3\xa0\x84\x80";  // U+E0100, 4 bytes
  const std::string wide = "\xe4\xb8\x80";          // U+4E00
  struct Case {
    const char* name;
    std::uint16_t cols;
    std::string marked;  // the cell's character and the marks fed after it
    std::string shown;   // what the cell shows
    std::uint16_t next_col;
  };
  const Case cases[] = {
      {"exactly at the cap", 10, "e" + repeated(acute, 14) + arrow, "e" + repeated(acute, 5), 1},
      {"past the cap, then a smaller mark that fits", 10,
       "e" + repeated(acute, 13) + arrow + arrow + acute, "e" + repeated(acute, 5), 1},
      {"four-byte marks", 10, "e" + repeated(selector, 9), "e" + repeated(selector, 5), 1},
      {"after a wide character", 10, wide + repeated(arrow, 12), wide + repeated(arrow, 5), 2},
      {"wide character at the margin", 4, "ab" + wide + repeated(acute, 20),
       "ab" + wide + repeated(acute, 5), 0},
      {"narrow character at the margin", 3, "abc" + repeated(arrow, 20), "abc" + repeated(arrow, 5),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.marked + "x";
    ScreenModel whole(2, c.cols, 0);
    whole.feed(bytes);
    EXPECT_EQ(whole.row_text(0), c.shown + (c.next_col == 0 ? "" : "x"));
    const std::uint16_t next_row = c.next_col == 0 ? 1 : 0;
    EXPECT_EQ(whole.cell(next_row, c.next_col).chars[0], U'x');
    for (const std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
      ScreenModel split(2, c.cols, 0);
      for (std::size_t at = 0; at < bytes.size(); at += step) {
        split.feed(std::string_view(bytes).substr(at, step));
      }
      expect_same_screen(whole, split, ModelScreen::active);
      EXPECT_EQ(split.cursor(), whole.cursor());
    }
  }
}

// Whether the model's screen library itself has a wrap pending: where does the next character
// go? Checked on the model given, which is changed by it.
bool library_wraps_next(ScreenModel& model) {
  const ModelCursor before = model.cursor();
  model.feed("#");
  return model.cell(before.row, before.col).chars[0] != U'#';
}

TEST(ScreenModel, ReportsAWrapPendingAtTheRightMarginAsTheLibraryKeepsIt) {
  struct Case {
    const char* name;
    std::string bytes;
    bool pending;
    std::uint16_t col;  // cursor column reported
  };
  const Case cases[] = {
      {"narrow at the margin", "abcde", true, 4},
      {"one short of the margin", "abcd", false, 4},
      {"wide at the margin", "abc\xe4\xb8\x80", true, 3},
      {"wide that does not fit wraps first", "abcd\xe4\xb8\x80", false, 2},
      {"autowrap off", "\x1b[?7labcde", false, 4},
      {"autowrap off after the wrap", "abcde\x1b[?7l", true, 4},
      {"SGR keeps it", "abcde\x1b[1;31m\x1b[m", true, 4},
      {"erase in line keeps it", "abcde\x1b[K", true, 4},
      {"BEL keeps it", "abcde\a", true, 4},
      {"CR clears it", "abcde\r", false, 0},
      {"backspace clears it", "abcde\b", false, 3},
      {"cursor move to the same cell clears it", "abcde\x1b[1;5H", false, 4},
      {"zero cursor forward clears it", "abcde\x1b[0C", false, 4},
      {"CR clears it, DECRC of the cursor saved with it brings it back",
       "abcde\x1b"
       "7\r\x1b"
       "8",
       true, 4},
      {"DECRC of a cursor saved without a wrap clears it, on the same cell too",
       "abcd\x1b"
       "7e\x1b"
       "8",
       false, 4},
      {"DECRC elsewhere clears it",
       "ab\x1b"
       "7cde\x1b"
       "8",
       false, 2},
      {"CSI u elsewhere clears it", "ab\x1b[scde\x1b[u", false, 2},
      {"CSI s keeps it", "abcde\x1b[s", true, 4},
      {"a cursor saved with a wrap pending comes back with it",
       "abcde\x1b"
       "7\x1b"
       "8",
       true, 4},
      {"tab after a wide character moves", "abc\xe4\xb8\x80\t", false, 4},
      {"combining mark keeps it", "abcde\xcc\x81", true, 4},
      {"next character wraps and resolves it", "abcdef", false, 1},
      {"alternate screen and back", "abcde\x1b[?1049h\x1b[?1049l", true, 4},
      {"REP filling the row", "a\x1b[4b", true, 4},
      {"REP one short", "a\x1b[3b", false, 4},
      {"second row at the bottom", "\x1b[3;1Habcde", true, 4},
      {"line feed on the bottom row clears it", "\x1b[3;1Habcde\n", false, 4},
      {"vertical tab on the bottom row clears it", "\x1b[3;1Habcde\v", false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel model(3, 5, 10);
    model.feed(c.bytes);
    EXPECT_EQ(model.cursor().pending_wrap, c.pending);
    EXPECT_EQ(model.cursor().col, c.col);
    expect_round_trip(model);
    EXPECT_EQ(library_wraps_next(model), c.pending);
  }
}

// The library joins a mark to the character at the right margin only in the same write: one
// that came in a later feed() (or after anything else went in) was lost, or wrapped the cursor
// to the next row. The model prints the character again with the mark, keeping its style, the
// pen, the modes and the wrap pending.
TEST(ScreenModel, MarkAfterTheCharacterAtTheMarginJoinsItInAnyLaterWrite) {
  const std::string acute = "\xcc\x81";  // U+0301
  struct Case {
    const char* name;
    std::string before;  // fed first, in one piece
    std::string after;   // fed next: the mark and what follows it
    std::string row0;
    std::uint16_t col;
    bool pending;
  };
  const Case cases[] = {
      {"wrap pending", "abcde", acute, "abcde" + acute, 4, true},
      {"wide character", "abc\xe4\xb8\x80", acute, "abc\xe4\xb8\x80" + acute, 3, true},
      {"autowrap off", "\x1b[?7labcde", acute, "abcde" + acute, 4, false},
      {"autowrap turned off after the wrap", "abcde\x1b[?7l", acute, "abcde" + acute, 4, true},
      {"pen changed in between", "ab\x1b[31mcde\x1b[1;44m", acute, "abcde" + acute, 4, true},
      {"line drawing and insert mode", "\x1b[4habcd\x1b(0q", acute, "abcd\xe2\x94\x80" + acute, 4,
       true},
      {"cursor restored with the wrap",
       "abcde\x1b"
       "7\r\x1b"
       "8",
       acute, "abcde" + acute, 4, true},
      {"two marks, two feeds", "abcde" + acute, acute, "abcde" + acute + acute, 4, true},
      {"erased margin: nothing to join", "abcde\x1b[K", acute, "abcd", 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel whole(3, 5, 0);
    whole.feed(c.before + c.after);
    ScreenModel split(3, 5, 0);
    split.feed(c.before);
    split.feed(c.after);
    for (ScreenModel* model : {&whole, &split}) {
      EXPECT_EQ(model->row_text(0), c.row0);
      EXPECT_EQ(model->row_text(1), "");
      EXPECT_EQ(model->cursor().col, c.col);
      EXPECT_EQ(model->cursor().pending_wrap, c.pending);
    }
    expect_same_screen(whole, split, ModelScreen::active);
    EXPECT_EQ(split.pen(), whole.pen());
    EXPECT_EQ(split.modes(), whole.modes());
    EXPECT_EQ(split.formatted_state(), whole.formatted_state());
    expect_round_trip(split);
    EXPECT_EQ(library_wraps_next(split), c.pending);
  }
}

TEST(ScreenModel, PendingWrapFollowsTheLibraryByteByByteAndOnNarrowScreens) {
  // Fed one byte at a time the model splits its writes differently: the answer is the same.
  ScreenModel split(2, 4, 0);
  for (const char ch : std::string_view("ab\xe4\xb8\x80")) split.feed(std::string(1, ch));
  EXPECT_TRUE(split.cursor().pending_wrap);
  EXPECT_TRUE(library_wraps_next(split));

  ScreenModel one(3, 1, 0);
  one.feed("a");
  EXPECT_TRUE(one.cursor().pending_wrap);
  EXPECT_EQ(one.cursor().row, 0);
  one.feed("b");
  EXPECT_TRUE(one.cursor().pending_wrap);
  EXPECT_EQ(one.cursor().row, 1);

  ScreenModel resized(2, 4, 0);
  resized.feed("abcd");
  ASSERT_TRUE(resized.cursor().pending_wrap);
  resized.resize(2, 6);
  EXPECT_FALSE(resized.cursor().pending_wrap);

  ScreenModel reset(2, 4, 0);
  reset.feed(
      "abcd\x1b"
      "c");
  EXPECT_FALSE(reset.cursor().pending_wrap);
}

TEST(ScreenModel, FormattedStateRecreatesAPendingWrapUnderModesThatChangePrinting) {
  ScreenModel model(3, 5, 0);
  model.feed("ab\x1b[32mcde\x1b[4h\x1b(0\x0e\x1b[1m");
  ASSERT_TRUE(model.cursor().pending_wrap);
  expect_round_trip(model);
  ScreenModel copy(3, 5, 0);
  copy.feed(model.formatted_state());
  EXPECT_TRUE(copy.cursor().pending_wrap);
  EXPECT_EQ(copy.cell(0, 4), model.cell(0, 4));
}

}  // namespace
}  // namespace plax::vt
