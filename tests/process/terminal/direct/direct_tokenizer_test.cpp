#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "direct_test_support.hpp"
#include "process/terminal/direct/direct_step.hpp"
#include "process/terminal/direct/direct_tokenizer.hpp"

namespace plax::terminal {
namespace {

using testing::bytes_of;
using Kind = DirectToken::Kind;

struct TokenCase {
  std::string_view bytes;
  Kind kind;
  std::uint16_t number0 = 0;
  std::uint16_t number1 = 0;
  std::size_t next = 0;  // 0: the whole input
};

TEST(DirectTokenizerTest, RecognisesTheRepertoireAndNothingElse) {
  const TokenCase cases[] = {
      {"\x1b[H", Kind::CursorPosition, 1, 1},
      {"\x1b[;H", Kind::CursorPosition, 1, 1},
      {"\x1b[;5H", Kind::CursorPosition, 1, 5},
      {"\x1b[7;H", Kind::CursorPosition, 7, 1},
      {"\x1b[5;10f", Kind::CursorPosition, 5, 10},
      {"\x1b[0A", Kind::CursorMove, 1},
      {"\x1b[1000A", Kind::Unsupported},
      {"\x1b[12D", Kind::CursorMove, 12},
      {"\x1b[G", Kind::CursorColumn, 1},
      {"\x1b[9d", Kind::CursorRow, 9},
      {"\x1b[5J", Kind::Unsupported},
      {"\x1b[3K", Kind::Unsupported},
      {"\x1b[3J", Kind::EraseInDisplay, 3},
      {"\x1b[K", Kind::EraseInLine, 0},
      {"\x1b[X", Kind::EraseChars, 1},
      {"\x1b[4P", Kind::DeleteChars, 4},
      {"\x1b[1;2A", Kind::Unsupported},
      {"\x1b[r", Kind::ScrollRegion, 0, 0},
      {"\x1b[5;10r", Kind::ScrollRegion, 5, 10},
      {"\x1b[5;r", Kind::ScrollRegion, 5, 0},
      {"\x1b[;5r", Kind::Unsupported},
      {"\x1b[38;5;255m", Kind::SgrIndexedColour},
      {"\x1b[38;5;256m", Kind::Unsupported},
      {"\x1b[38;2;1;2;3m", Kind::Unsupported},
      {"\x1b[1;31;6m", Kind::Unsupported},
      {"\x1b[6m", Kind::SgrOne},
      {"\x1b[4:3m", Kind::Unsupported},
      {"\x1b[m", Kind::SgrReset},
      {"\x1b[49;39m", Kind::SgrDefaultColours},
      {"\x1b[1;4;31m", Kind::SgrList},
      {"\x1b[?2031h", Kind::PrivateMode, 2031},
      {"\x1b[?1049l", Kind::PrivateMode, 1049},
      {"\x1b[?1;25h", Kind::Unsupported},
      {"\x1b[?1001h", Kind::Unsupported},
      {"\x1b[?12345h", Kind::Unsupported},
      {"\x1b[4h", Kind::AnsiMode, 4},
      {"\x1b[20l", Kind::AnsiMode, 20},
      {"\x1b[2h", Kind::Unsupported},
      {"\x1b[>c", Kind::Unsupported},
      {"\x1b[!p", Kind::Unsupported},
      {"\x1b[ q", Kind::CursorStyle},
      {"\x1b(0", Kind::DesignateCharset},
      {"\x1b)B", Kind::DesignateCharset},
      {"\x1b(A", Kind::Unsupported},
      {"\x1b=", Kind::KeypadMode},
      {"\x1b"
       "7",
       Kind::Unsupported},
      {"\x1bP1$r\x1b\\", Kind::Unsupported},
      {"\x1b]0;title\x07", Kind::OscText, 0},
      {"\x1b]777;notify;a;b\x1b\\", Kind::OscText, 777},
      {"\x1b]0;title", Kind::Unsupported},
      {"\x1b]52;c;aGk=\x07", Kind::Unsupported},
      {"\x1b]7;x\x1bX", Kind::Unsupported},
      {"\x1b]9;a\x18"
       "b\x07",
       Kind::Unsupported},
      {"\x1b]2;a\x1a"
       "b\x07",
       Kind::Unsupported},
      {"\x1b]8;id=1;http://x\x1b\\", Kind::OscHyperlink},
      {"\x1b]8;;\x07", Kind::OscHyperlink},
      {"\x1b]8;;http://a\tb\x07", Kind::Unsupported},
      {"\x1b[5H"
       "abc",
       Kind::CursorPosition, 5, 1, 4},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    const DirectToken t = tokenize_direct_sequence(bytes_of(c.bytes), 0);
    ASSERT_EQ(t.kind, c.kind);
    if (c.kind == Kind::Unsupported) continue;
    EXPECT_EQ(t.next, c.next == 0 ? c.bytes.size() : c.next);
    if (c.number0 != 0 || c.number1 != 0) {
      EXPECT_EQ(t.number0, c.number0);
      EXPECT_EQ(t.number1, c.number1);
    }
  }
}

// Every byte value at every lane of the word-at-a-time scan, and in the byte-wise tail.
TEST(DirectTokenizerTest, PrintableRunEndsAtTheFirstOtherByte) {
  for (std::size_t at = 0; at < 19; ++at) {
    for (int v = 0; v < 256; ++v) {
      std::string text(19, 'a');
      text[at] = static_cast<char>(v);
      const std::span<const std::uint8_t> bytes = bytes_of(text);
      const bool printable = v >= 0x20 && v <= 0x7E;
      ASSERT_EQ(printable_run_end(bytes.data(), 0, bytes.size()), printable ? 19 : at)
          << "byte " << v << " at " << at;
      // Stops at the end it is given, before the byte.
      if (at >= 1) {
        ASSERT_EQ(printable_run_end(bytes.data(), 1, at), at);
      }
    }
  }
}

TEST(DirectTokenizerTest, FieldsOfTheTokens) {
  const std::string link = "\x1b]8;id=1;http://example\x1b\\";
  DirectToken t = tokenize_direct_sequence(bytes_of(link), 0);
  ASSERT_EQ(t.kind, Kind::OscHyperlink);
  EXPECT_EQ(link.substr(t.range0.start, t.range0.end - t.range0.start), "http://example");

  const std::string title = "\x1b]2;hello\x07";
  t = tokenize_direct_sequence(bytes_of(title), 0);
  EXPECT_EQ(t.number0, 2);
  EXPECT_EQ(title.substr(t.range0.start, t.range0.end - t.range0.start), "hello");

  t = tokenize_direct_sequence(bytes_of("\x1b[5 q"), 0);
  EXPECT_EQ(t.shape, CursorShape::bar);
  t = tokenize_direct_sequence(bytes_of("\x1b[9 q"), 0);
  EXPECT_EQ(t.shape, CursorShape::block);
  t = tokenize_direct_sequence(bytes_of("\x1b[4 q"), 0);
  EXPECT_EQ(t.shape, CursorShape::underline);

  t = tokenize_direct_sequence(bytes_of("\x1b[B"), 0);
  EXPECT_EQ(t.direction, DirectToken::Direction::down);
  EXPECT_EQ(t.param_count, 0);
  t = tokenize_direct_sequence(bytes_of("\x1b[;5H"), 0);
  EXPECT_EQ(t.param_count, 2);

  t = tokenize_direct_sequence(bytes_of("\x1b)0"), 0);
  EXPECT_EQ(t.slot, 1);
  EXPECT_TRUE(t.flag);
  t = tokenize_direct_sequence(bytes_of("\x1b[?25l"), 0);
  EXPECT_FALSE(t.flag);
  EXPECT_EQ(t.number0, 25);
}

TEST(DirectTokenizerTest, EveryPrefixOfASequenceIsUnsupported) {
  for (std::string_view whole :
       {"\x1b[12;34H", "\x1b[38;5;200m", "\x1b]8;;http://a\x1b\\", "\x1b[?1049h", "\x1b[0 q"}) {
    for (std::size_t n = 1; n < whole.size(); ++n) {
      EXPECT_EQ(tokenize_direct_sequence(bytes_of(whole.substr(0, n)), 0).kind, Kind::Unsupported)
          << n;
    }
  }
}

TEST(DirectTokenizerTest, DecodesOnlyCompletePrintableCharacters) {
  auto decode = [](std::string_view s) { return decode_printable_char(bytes_of(s), 0); };
  EXPECT_EQ(decode("\xC3\xA9")->first, U'\u00E9');
  EXPECT_EQ(decode("\xE6\x97\xA5x")->second, 3U);
  EXPECT_EQ(decode("\xF0\x9F\x98\x80")->first, U'\U0001F600');
  EXPECT_FALSE(decode("\xC3"));              // cut off
  EXPECT_FALSE(decode("\xC2\x85"));          // C1 control
  EXPECT_FALSE(decode("\xC0\xAF"));          // overlong
  EXPECT_FALSE(decode("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(decode("\xF4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_FALSE(decode("a"));
}

}  // namespace
}  // namespace plax::terminal
