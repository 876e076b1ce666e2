#include "process/pty/input_admission/terminal_control_strip.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

struct StripCase {
  const char* name;
  std::string input;
  std::string kept;
  size_t removed;
};

TEST(TerminalControlStrip, RemovesEachControlUnitWhole) {
  const StripCase cases[] = {
      {"plain text is unchanged", "hello world", "hello world", 0},
      {"tab and line breaks stay", "a\tb\r\nc", "a\tb\r\nc", 0},
      {"colour around a word", "\x1b[31mword\x1b[0m", "word", 2},
      {"screen clear alone", "\x1b[2J", "", 1},
      {"OSC title ended by BEL", "\x1b]0;title\x07x", "x", 1},
      {"OSC title ended by ESC backslash", "\x1b]2;title\x1b\\x", "x", 1},
      {"OSC title ended by C1 ST", "\x1b]2;title\xc2\x9cx", "x", 1},
      {"OSC without terminator loses only its introducer", "\x1b]0;title", "0;title", 1},
      {"C1 CSI with final",
       "a\xc2\x9b"
       "1;2Hb",
       "ab", 1},
      {"C1 CSI without final loses its introducer",
       "a\xc2\x9b"
       "1;2",
       "a1;2", 1},
      {"C1 OSC string",
       "\xc2\x9d"
       "0;t\x07z",
       "z", 1},
      {"ESC [ without final", "\x1b[12", "12", 1},
      {"ESC with intermediates and final", "\x1b(Bx", "x", 1},
      {"two-character escape",
       "\x1b"
       "7x\x1b"
       "8",
       "x", 2},
      {"ESC before a control", "\x1b\x01x", "x", 2},
      {"lone ESC at the end", "x\x1b", "x", 1},
      {"other C0, DEL and C1 controls", "a\x01\x7f\xc2\x85z", "az", 3},
      {"backspace",
       "ab\x08"
       "c",
       "abc", 1},
      {"non-ASCII text stays", "caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93", 0},
  };
  for (const StripCase& c : cases) {
    const StrippedText stripped = strip_terminal_control_codes(c.input);
    EXPECT_EQ(stripped.text, c.kept) << c.name;
    EXPECT_EQ(stripped.removed, c.removed) << c.name;
  }
}

TEST(TerminalControlStrip, InvalidUtf8IsReplacedAndCountedPerChunk) {
  const StrippedText replaced = replace_invalid_utf8(
      "a\xff\xfe"
      "b\xc3");
  EXPECT_EQ(replaced.text,
            "a\xef\xbf\xbd\xef\xbf\xbd"
            "b\xef\xbf\xbd");
  EXPECT_EQ(replaced.removed, 3u);
  EXPECT_EQ(replace_invalid_utf8("ok").removed, 0u);
}

}  // namespace
}  // namespace plax
