#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "direct_test_support.hpp"
#include "process/terminal/direct/direct_prescan.hpp"

namespace plax::terminal {
namespace {

using testing::bytes_of;
using Code = DirectScanCode;

struct ScanCase {
  std::string_view bytes;
  Code code;
  std::size_t offset = 0;
};

TEST(DirectPrescanTest, ByteScanClassifiesWhatDirectIngestCannotTake) {
  const ScanCase cases[] = {
      {"abc\x1b[1;31m", Code::approved},
      {"abc\x1b[6m", Code::approved},
      {"abc\x1b[1;6m", Code::unsupported_sgr, 8},
      {"abc\x1b[38;2;1;2;3m", Code::unsupported_sgr, 9},
      {"abc\x1b[38;5;300m", Code::unsupported_sgr, 13},
      {"abc\x1b[38;5;200m\x1b[39;49m\x1b[5;10H\x1b[2;20r", Code::approved},
      {"\x1b[>c", Code::unsupported_private, 2},
      {"\x1b[?1049h", Code::approved},
      {"\x1b[?2031h", Code::unsupported_private, 7},
      {"\x1b[?10", Code::incomplete, 0},
      {"\x1b[?3", Code::unsupported_private, 2},
      {"\x1bP1$r\x1b\\", Code::string_sequence, 0},
      {"x\x1b]7;x\x07", Code::string_sequence, 1},
      {"\x1b]0;title", Code::string_sequence, 0},
      {"\x1b]0;title\x07\x1b]2;t\x1b\\", Code::approved},
      {"\x1b]0;ti\x18tle\x07", Code::string_sequence, 0},
      {"\x1b]8;;http://a", Code::incomplete, 0},
      {"\x1b]8;;http://a\x1b", Code::incomplete, 0},
      {"\x1b]8", Code::incomplete, 0},
      {"ab\xE6\x97", Code::incomplete, 2},
      {"ab\xE6\x97\xA5", Code::approved},
      {"ab\xFF", Code::unprintable_text, 2},
      {"ab\xC2\x85", Code::unprintable_text, 2},
      {std::string_view("a\x00", 2), Code::unsupported_control, 1},
      {"a\x7f", Code::unsupported_control, 1},
      {"\x1b[5n", Code::unsupported_control, 3},
      {"\x1b[4J", Code::unsupported_control, 3},
      {"\x1b[2h", Code::unsupported_control, 3},
      {"\x1b[5 x", Code::unsupported_escape, 4},
      {"\x1b[ q", Code::unsupported_private, 2},
      {"\x1b[4:3m", Code::unsupported_sgr, 3},
      {"\x1b"
       "7",
       Code::unsupported_escape, 1},
      {"\x1b(A", Code::unsupported_escape, 2},
      {"\x1b[12", Code::incomplete, 0},
      {"\x1b[1;31;4", Code::incomplete, 0},
      {"\x1b", Code::incomplete, 0},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    const DirectScanOutcome o = prescan_direct_range(bytes_of(c.bytes));
    EXPECT_EQ(o.code, c.code);
    if (c.code != Code::approved) {
      EXPECT_EQ(o.offset, c.offset);
    }
  }
}

TEST(DirectPrescanTest, FlagsTellWhatAnApprovedRangeHolds) {
  DirectScanOutcome o = prescan_direct_range(bytes_of("abc\x1b[31mdef\r\n"));
  ASSERT_TRUE(o.approved());
  EXPECT_EQ(o.flags, (DirectRunFlags{true, false, true}));
  o = prescan_direct_range(bytes_of("\x1b[3;4Hx\x1b[1G"));
  EXPECT_EQ(o.flags, (DirectRunFlags{false, true, true}));
  o = prescan_direct_range(bytes_of("\x1b[2Gx\x1b[1K"));
  EXPECT_EQ(o.flags, (DirectRunFlags{}));
}

TEST(DirectPrescanTest, TokenScanAcceptsTheWholeTokenRepertoire) {
  EXPECT_EQ(prescan_direct_tokens(bytes_of("\x1b[?2031h\x1b[5 q\x1b]7;file://h/x\x07")),
            DirectRunFlags{});
  EXPECT_EQ(prescan_direct_tokens(bytes_of("\x1b]8;;http://a\x07x\x1b[2K")),
            (DirectRunFlags{false, false, true}));
  EXPECT_EQ(prescan_direct_tokens(bytes_of("\x1b[1;31mx\x1b[;4H")),
            (DirectRunFlags{true, true, true}));
  EXPECT_FALSE(prescan_direct_tokens(bytes_of("a\x1b[38;2;1;2;3m")));
  EXPECT_FALSE(prescan_direct_tokens(bytes_of("a\x01")));
  EXPECT_FALSE(prescan_direct_tokens(bytes_of("a\xE6\x97")));
}

TEST(DirectPrescanTest, PendingTailsAreOnlyBeginningsOfSupportedForms) {
  const std::pair<std::string_view, bool> cases[] = {
      {"\x1b", true},
      {"\x1b(", true},
      {"\x1b[", true},
      {"\x1b[12", true},
      {"\x1b[12;3", true},
      {"\x1b[5 ", true},
      {"\x1b[38;5;2", true},
      {"\x1b[38;5;", true},
      {"\x1b[48;", true},
      {"\x1b[39;4", true},
      {"\x1b[?10", true},
      {"\x1b[?", true},
      {"\x1b[?3", false},
      {"\x1b]", true},
      {"\x1b]8;;http://x", true},
      {"\x1b]8;;http://x\x1b", true},
      {"\x1b]8;;a\x07"
       "b",
       false},
      {"\x1b]0;title", false},
      {"\x1b]8;;a\x18"
       "b",
       false},
      {"\x1b]8;;a\x1a"
       "b",
       false},
      {"\xE6\x97", true},
      {"\xE6", true},
      {"\x1b[1234", false},
  };
  for (const auto& [tail, pending] : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(tail)));
    EXPECT_EQ(is_incomplete_supported_tail(bytes_of(tail), 0, Code::incomplete), pending);
  }
  EXPECT_FALSE(is_incomplete_supported_tail(bytes_of("\x1b["), 0, Code::string_sequence));
  // A link that never ends is not carried from chunk to chunk for ever.
  const std::string endless = "\x1b]8;;" + std::string(5000, 'a');
  EXPECT_FALSE(is_incomplete_supported_tail(bytes_of(endless), 0, Code::incomplete));
}

TEST(DirectPrescanTest, FallbacksAreCountedAndTheFirstSampleKept) {
  FallbackTrace trace;
  const std::string input = "0123\xff\x1b[?5678\t\"'\\tail";
  record_fallback(trace, bytes_of(input), 5, Code::unsupported_private, 7, true, false, true);
  record_fallback(trace, bytes_of(input), 1, Code::unprintable_text, 3, true, true, false);
  EXPECT_EQ(trace.fallbacks, 2U);
  EXPECT_EQ(trace.fallback_bytes, 10U);
  EXPECT_EQ(trace.span_fallbacks, 1U);
  EXPECT_EQ(trace.span_fallback_bytes, 7U);
  EXPECT_EQ(trace.persistent_fallbacks, 1U);
  EXPECT_EQ(trace.persistent_fallback_bytes, 3U);
  EXPECT_EQ(trace.reason_counts[5], 1U);
  EXPECT_EQ(trace.reason_counts[3], 1U);
  EXPECT_EQ(trace.sample_taken, 1U);
  EXPECT_EQ(trace.sample_offset, 5U);
  EXPECT_EQ(trace.sample_length, input.size());
  EXPECT_EQ(trace.sample, "offset=5 range=0..20 bytes=\"0123\\xff\\x1b[?5678\\t\\\"\\'\\\\tail\"");

  FallbackTrace quiet;
  record_fallback(quiet, bytes_of(input), 5, Code::unsupported_private, 7, false, false, false);
  EXPECT_FALSE(quiet.sample);

  FallbackTrace far;
  const std::string ten = "0123456789";
  record_fallback(far, bytes_of(ten), 5, Code::incomplete, 1, true, false, false);
  EXPECT_EQ(far.sample, "offset=5 range=0..10 bytes=\"0123456789\"");
  record_fallback(far, bytes_of(ten), 99, Code::incomplete, 1, true, false, false);
  FallbackTrace clamped;
  record_fallback(clamped, bytes_of(std::string(40, 'x')), 99, Code::incomplete, 1, true, false,
                  false);
  EXPECT_EQ(clamped.sample, "offset=99 range=23..40 bytes=\"" + std::string(17, 'x') + "\"");
}

}  // namespace
}  // namespace plax::terminal
