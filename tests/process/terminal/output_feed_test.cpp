#include "process/terminal/output_feed.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "grid_fixture.hpp"
#include "process/terminal/general/general_path.hpp"
#include "process/terminal/grid/row_queries.hpp"
#include "process/terminal/output_feed_shadow.hpp"

namespace plax::terminal {
namespace {

using S = SequenceTrackerState;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

SharedCompactLine line(std::string text) {
  return std::make_shared<const CompactLine>(CompactLine{CompactLine::Ascii{std::move(text)}});
}

std::string row_text(const TerminalGrid& grid, std::uint16_t r) {
  const GridRow* row = grid.active().row_at(r);
  if (row == nullptr || row->lazily_blank) return {};
  return row_plain_text(row->cells, static_cast<std::uint16_t>(row->cells.size()));
}

class OutputFeedTest : public ::testing::Test {
 protected:
  TerminalGrid grid{4, 20};
  OutputFeedTest() { grid.history_limit = 1000; }
  OutputFeedReport feed(std::string_view bytes, bool profiling = true) {
    return feed_output_chunk(grid, bytes, nullptr, false, profiling, nullptr);
  }
};

TEST_F(OutputFeedTest, EmptyChunkChangesNothing) {
  grid.resets_since_feed = 2;
  const OutputFeedReport report = feed("");
  EXPECT_EQ(grid.update_count, 0U);
  EXPECT_EQ(grid.resets_since_feed, 2U);
  EXPECT_FALSE(grid.shadow_stale);
  EXPECT_TRUE(report.elapsed.is_zero());
  EXPECT_EQ(report.parse_statistics, ParseStatistics{});
  EXPECT_EQ(report.fallback_trace.fallbacks, 0U);
  EXPECT_FALSE(report.fallback_trace.sample.has_value());
}

TEST_F(OutputFeedTest, SequenceCutByTheReadIsCarriedOverNotSentToTheGeneralPath) {
  OutputFeedReport first = feed("abc\x1b[3");
  EXPECT_EQ(std::string(grid.carry_over.begin(), grid.carry_over.end()), "\x1b[3");
  EXPECT_EQ(first.fallback_trace.carry_over_kept, 1U);
  EXPECT_EQ(first.fallback_trace.carry_over_bytes, 3U);
  EXPECT_EQ(first.fallback_trace.direct_complete, 0U);
  OutputFeedReport second = feed("1mdef");
  EXPECT_TRUE(grid.carry_over.empty());
  EXPECT_EQ(row_text(grid, 0), "abcdef");
  EXPECT_EQ(grid.active().row_at(0)->cells[3].style.fg_color, TerminalColor::indexed(1));
  EXPECT_EQ(grid.active().row_at(0)->cells[2].style.fg_color, TerminalColor{});
  EXPECT_EQ(first.statistics.general_runs + second.statistics.general_runs, 0U);
  EXPECT_EQ(second.fallback_trace.direct_complete, 1U);
  EXPECT_EQ(second.fallback_trace.direct_complete_bytes, 5U);
  EXPECT_EQ(grid.update_count, 2U);
}

TEST_F(OutputFeedTest, DeclinedSequenceAloneGoesToTheGeneralPath) {
  const OutputFeedReport report = feed("ab\x1bP1$r\x1b\\cd");
  EXPECT_EQ(row_text(grid, 0), "abcd");
  EXPECT_TRUE(grid.direct_ingest_active);
  EXPECT_EQ(report.fallback_trace.resumptions, 1U);
  EXPECT_EQ(report.fallback_trace.resumption_bytes, 2U);
  EXPECT_EQ(report.fallback_trace.span_fallbacks, 1U);
  EXPECT_EQ(report.fallback_trace.span_fallback_bytes, 7U);
  EXPECT_EQ(report.fallback_trace.persistent_fallbacks, 0U);
  EXPECT_EQ(report.statistics.general_runs, 1U);
  EXPECT_EQ(report.statistics.direct_runs, 2U);
  EXPECT_EQ(report.statistics.direct_runs_stopped, 1U);
  EXPECT_EQ(report.statistics.direct_runs_completed, 1U);
  EXPECT_EQ(report.parse_statistics[FeedCounter::bytes], 11U);
  ASSERT_TRUE(report.fallback_trace.sample.has_value());
  EXPECT_EQ(report.fallback_trace.reason_counts[2], 1U);
}

TEST_F(OutputFeedTest, UnterminatedOscKeepsTheGeneralPathUntilItEnds) {
  const std::string payload(5000, 'A');
  feed("x\x1b]52;c;" + payload.substr(0, 2000));
  EXPECT_FALSE(grid.direct_ingest_active);
  EXPECT_EQ(grid.tracker_state, S::osc_string);
  const OutputFeedReport second = feed(payload.substr(2000) + "\x07tail");
  EXPECT_TRUE(grid.direct_ingest_active);
  EXPECT_EQ(second.fallback_trace.began_on_general, 1U);
  EXPECT_EQ(second.fallback_trace.general_start_bytes, 3001U);
  EXPECT_EQ(second.fallback_trace.resumptions, 1U);
  EXPECT_EQ(row_text(grid, 0), "xtail");

  // The whole OSC inside one chunk, too long for a span, with plain text after it.
  TerminalGrid other(4, 20);
  feed_output_chunk(other, "y\x1b]52;c;" + payload + "\x07more", nullptr, false, false, nullptr);
  EXPECT_FALSE(other.direct_ingest_active);
  EXPECT_EQ(other.tracker_state, S::ground);
  const OutputFeedReport next = feed_output_chunk(other, "!", nullptr, false, false, nullptr);
  EXPECT_TRUE(other.direct_ingest_active);
  EXPECT_EQ(next.fallback_trace.general_start_bytes, 0U);
  EXPECT_EQ(next.fallback_trace.resumptions, 1U);
}

TEST_F(OutputFeedTest, ControlWithNoEscapeBeforeItLosesTheTracker) {
  feed(std::string("ok\0rest", 7));
  EXPECT_FALSE(grid.direct_ingest_active);
  EXPECT_EQ(grid.tracker_state, S::lost);
  const OutputFeedReport later = feed("more");
  EXPECT_FALSE(grid.direct_ingest_active);
  EXPECT_EQ(later.fallback_trace.general_start_bytes, 4U);
  EXPECT_EQ(row_text(grid, 0), "okrestmore");
}

TEST_F(OutputFeedTest, ControlInsideEscapeIsFollowedByTheParser) {
  // ESC LF: the parser executes the line feed and still waits for the ESC's final byte.
  feed("x\x1b\n");
  feed("y\x1b[31mz");
  TerminalGrid reference(4, 20);
  run_general_parser(reference, bytes_of("x\x1b\ny\x1b[31mz"));
  EXPECT_EQ(testing::dump_screen(grid), testing::dump_screen(reference));
  EXPECT_TRUE(grid.direct_ingest_active);
}

TEST_F(OutputFeedTest, ExtendedModeMakesTheFallbackPersistent) {
  const OutputFeedReport report = feed("a\x1b[?1001hb");
  EXPECT_TRUE(report.mode_1001_seen);
  EXPECT_TRUE(grid.mode_1001_seen);
  EXPECT_FALSE(grid.direct_ingest_active);
  EXPECT_EQ(grid.tracker_state, S::lost);
  EXPECT_EQ(report.fallback_trace.persistent_fallbacks, 1U);
  EXPECT_EQ(row_text(grid, 0), "ab");
}

TEST_F(OutputFeedTest, FeedHistoryCapIsRaisedOnlyDuringTheFeed) {
  grid.feed_history_cap = 0;
  feed("x");
  EXPECT_EQ(grid.feed_history_cap, 1U);
  grid.feed_history_cap = 77;
  grid.resets_since_feed = 3;
  grid.reset_count = 5;
  const OutputFeedReport report = feed("y");
  EXPECT_EQ(grid.feed_history_cap, 77U);
  EXPECT_EQ(grid.resets_since_feed, 0U);
  EXPECT_EQ(report.fallback_trace.resets_since_feed, 3U);
  EXPECT_EQ(report.fallback_trace.total_resets, 5U);
  EXPECT_EQ(report.fallback_trace.reset_chunk_bytes, 1U);
}

TEST_F(OutputFeedTest, ProfilingOffLeavesFeedStatisticsZero) {
  const OutputFeedReport report = feed("abc\r\ndef\r\n\x1bP$q\x1b\\", false);
  EXPECT_EQ(report.statistics.direct_runs, 0U);
  EXPECT_EQ(report.statistics.general_runs, 0U);
  EXPECT_TRUE(report.statistics.general_time.is_zero());
  EXPECT_FALSE(report.fallback_trace.sample.has_value());
  EXPECT_EQ(row_text(grid, 1), "def");
}

TEST_F(OutputFeedTest, StaleShadowScreenIsRebuiltFromTheGridBeforeItIsFed) {
  feed("hello\r\nworld");
  EXPECT_TRUE(grid.shadow_stale);
  feed_output_chunk(grid, "!", nullptr, true, false, nullptr);
  EXPECT_FALSE(grid.shadow_stale);
  EXPECT_EQ(shadow_screen(grid).row_text(0), "hello");
  EXPECT_EQ(shadow_screen(grid).row_text(1), "world!");
}

TEST_F(OutputFeedTest, ShadowReloadBeforeAlternateScreenEntry) {
  feed_shadow_screen(grid, "x\x1b[?1049hy", true);
  EXPECT_FALSE(grid.shadow_stale);
  EXPECT_FALSE(grid.alternate.has_value());
  EXPECT_EQ(row_text(grid, 0), "x");
  EXPECT_TRUE(shadow_screen(grid).alternate_screen_active());
  EXPECT_EQ(shadow_screen(grid).row_text(0), " y");

  TerminalGrid other(4, 20);
  feed_shadow_screen(other, "\x1b[?47hz", true);
  EXPECT_EQ(row_text(other, 0), "");
  EXPECT_TRUE(shadow_screen(other).alternate_screen_active());
}

TEST(OutputFeedShadowTest, PrintFailureMakesTheShadowScreenTheSource) {
  // A double-width character cannot fit on a one-column screen at all. The shadow screen
  // is made two columns wide (the pty size), where it fits.
  TerminalGrid grid(2, 1);
  grid.pty_cols = 2;
  OutputFeedReport report =
      feed_output_chunk(grid, "a\r\n\xE6\x97\xA5", nullptr, false, false, nullptr);
  EXPECT_TRUE(report.print_failed);
  EXPECT_TRUE(grid.shadow_required);
  EXPECT_TRUE(grid.shadow_stale);
  // From now on the caller passes shadow_required: a failing chunk reloads the grid.
  report = feed_output_chunk(grid,
                             "\xE6\x97\xA5"
                             "b",
                             nullptr, grid.shadow_required, false, nullptr);
  EXPECT_TRUE(report.print_failed);
  EXPECT_FALSE(grid.shadow_stale);
  // The grid now shows what the shadow screen shows.
  EXPECT_EQ(grid.cols, 2);
  EXPECT_EQ(row_text(grid, 0), shadow_screen(grid).row_text(0));
  EXPECT_EQ(row_text(grid, 1), shadow_screen(grid).row_text(1));
}

TEST(SequenceTrackerTest, Transitions) {
  struct Case {
    S state;
    std::uint8_t count;
    std::string_view bytes;
    S expected;
    std::uint8_t expected_count;
  };
  const Case cases[] = {
      {S::osc_string, 0, "\x1b\\", S::ground, 0},
      {S::osc_string, 0, "\x1b", S::osc_escape, 0},
      {S::osc_string, 0, "\x9c", S::osc_string, 0},
      {S::osc_escape, 0, "[", S::csi, 0},
      {S::utf8_continuation, 2, "\x80", S::utf8_continuation, 1},
      {S::utf8_continuation, 2, "\x80\x80", S::ground, 0},
      {S::utf8_continuation, 1, "A", S::lost, 0},
      {S::escape, 0, "\x18", S::ground, 0},
      {S::escape, 0, "P", S::control_string, 0},
      {S::escape, 0, " ", S::escape_intermediate, 0},
      {S::escape_intermediate, 0, "!!0", S::ground, 0},
      {S::csi, 0, "1;2\x1b[", S::csi, 0},
      {S::control_string, 0, "abc\x1b\\", S::ground, 0},
      {S::control_string, 0, "\x1bx", S::ground, 0},
      {S::ground, 0, "\x1b[", S::ground, 0},
      {S::lost, 0, "\x1b", S::lost, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    S state = c.state;
    std::uint8_t count = c.count;
    for (char b : c.bytes) {
      std::tie(state, count) = advance_sequence_tracker(state, count, static_cast<std::uint8_t>(b));
    }
    EXPECT_EQ(state, c.expected);
    EXPECT_EQ(count, c.expected_count);
  }
}

TEST(SequenceTrackerTest, FallbackTrackerStandsWhereTheParserWill) {
  TerminalGrid grid(2, 10);
  grid.carry_over = {1, 2};
  set_fallback_tracker(grid, bytes_of("ab\xE6\x97"), 2, DirectScanCode::unprintable_text);
  EXPECT_EQ(grid.tracker_state, S::utf8_continuation);
  EXPECT_EQ(grid.tracker_count, 1U);
  EXPECT_TRUE(grid.carry_over.empty());
  EXPECT_FALSE(grid.direct_ingest_active);

  set_fallback_tracker(grid,
                       bytes_of("ab\xE6"
                                "A"),
                       2, DirectScanCode::unprintable_text);
  EXPECT_EQ(grid.tracker_state, S::lost);
  set_fallback_tracker(grid, bytes_of("x\x1bP1$rabc"), 1, DirectScanCode::string_sequence);
  EXPECT_EQ(grid.tracker_state, S::control_string);
  set_fallback_tracker(grid, bytes_of("x\x1b]52;c;QQ==\x07y"), 1, DirectScanCode::string_sequence);
  EXPECT_EQ(grid.tracker_state, S::ground);
  set_fallback_tracker(grid, bytes_of("\0abc"), 0, DirectScanCode::unsupported_control);
  EXPECT_EQ(grid.tracker_state, S::lost);
}

TEST(FallbackSpanTest, SpansOfDeclinedConstructs) {
  using Span = std::optional<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(find_fallback_span(bytes_of("ab\x1bP1$r\x1b\\cd"), 2, DirectScanCode::string_sequence),
            (Span{{2, 9}}));
  EXPECT_EQ(find_fallback_span(bytes_of("a\x1b[>c!"), 3, DirectScanCode::unsupported_private),
            (Span{{1, 5}}));
  EXPECT_EQ(
      find_fallback_span(bytes_of("a\x1b]52;c;QQ==\x07z"), 1, DirectScanCode::string_sequence),
      (Span{{1, 13}}));
  // 0x9C inside an OSC is text to the parser, so it does not end the span.
  EXPECT_EQ(find_fallback_span(bytes_of("\x1b]7;\x9c"
                                        "x"),
                               0, DirectScanCode::string_sequence),
            Span{});
  EXPECT_EQ(find_fallback_span(bytes_of("\x1b#8z"), 0, DirectScanCode::unsupported_escape),
            (Span{{0, 3}}));
  EXPECT_EQ(find_fallback_span(bytes_of("\x1bZq"), 0, DirectScanCode::unsupported_escape),
            (Span{{0, 2}}));
  EXPECT_EQ(find_fallback_span(bytes_of("\x1b\nq"), 0, DirectScanCode::unsupported_escape), Span{});
  EXPECT_EQ(find_fallback_span(bytes_of("\x1b[1\x1b[m"), 0, DirectScanCode::unsupported_escape),
            Span{});
  EXPECT_EQ(find_fallback_span(bytes_of("ab\0"), 2, DirectScanCode::unsupported_control), Span{});
  EXPECT_EQ(find_fallback_span(bytes_of("\xC2\x85\xC2\x85z"), 0, DirectScanCode::unprintable_text),
            (Span{{0, 4}}));
  EXPECT_EQ(find_fallback_span(bytes_of("\xC2\x85\xFF"), 0, DirectScanCode::unprintable_text),
            Span{});
  EXPECT_EQ(find_fallback_span(bytes_of("\x1b[1"), 0, DirectScanCode::incomplete), Span{});
  const std::string far = "\x1bP" + std::string(5000, 'x') + "\x1b\\";
  EXPECT_EQ(find_fallback_span(bytes_of(far), 0, DirectScanCode::string_sequence), Span{});
}

TEST(ScrollBackTrimTest, ReleasesWhatPublicationTookAndKeepsTheRestPending) {
  const auto make = [](std::size_t lines, std::uint64_t pending_new, std::size_t pending) {
    TerminalGrid grid(2, 10);
    grid.history_limit = 1000;
    for (std::size_t i = 0; i < lines; ++i) grid.primary.history.push_back(line(std::to_string(i)));
    for (std::size_t i = 0; i < pending; ++i) grid.primary.pending_lines.push_back(line("p"));
    grid.primary.pending_new = pending_new;
    return grid;
  };
  TerminalGrid a = make(1100, 50, 0);
  trim_primary_scrollback(a);
  EXPECT_EQ(a.primary.history.size(), 1000U);
  EXPECT_EQ(std::get<CompactLine::Ascii>(a.primary.history.front()->form).text, "100");
  EXPECT_TRUE(a.primary.pending_lines.empty());
  EXPECT_EQ(a.primary.history_generation, 1U);

  TerminalGrid b = make(1020, 1020, 0);
  trim_primary_scrollback(b);
  EXPECT_EQ(b.primary.history.size(), 1000U);
  ASSERT_EQ(b.primary.pending_lines.size(), 20U);
  EXPECT_EQ(std::get<CompactLine::Ascii>(b.primary.pending_lines.front()->form).text, "0");
  EXPECT_EQ(b.primary.pending_new, 1000U);
  EXPECT_EQ(b.primary.omitted, 0U);

  TerminalGrid c = make(1020, 1020, 130);
  trim_primary_scrollback(c);
  EXPECT_EQ(c.primary.pending_lines.size(), 128U);
  EXPECT_EQ(c.primary.omitted, 22U);

  TerminalGrid d = make(1000, 0, 0);
  trim_primary_scrollback(d);
  EXPECT_EQ(d.primary.history_generation, 0U);
}

TEST(FeedDurationTest, CarriesNanosecondsAndRefusesOverflow) {
  FeedDuration d{1, 900'000'000};
  d.add(FeedDuration{2, 200'000'000});
  EXPECT_EQ(d, (FeedDuration{4, 100'000'000}));
  FeedDuration big{UINT64_MAX, 999'999'999};
  EXPECT_THROW(big.add(FeedDuration{0, 1}), GridInvariantError);
}

}  // namespace
}  // namespace plax::terminal
