#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../grid_fixture.hpp"
#include "direct_test_support.hpp"
#include "process/terminal/direct/direct_prescan.hpp"

namespace plax::terminal {
namespace {

using testing::bytes_of;
using testing::deep_dump;
using testing::RecordingObserver;

using Calls = std::vector<std::string>;

TEST(DirectIngestTest, ObserverHearsEveryConsumedRangeInOrder) {
  TerminalGrid grid(3, 20);
  run_general_parser(grid, "\x1b[3;1H");
  RecordingObserver observer;
  const std::string text = "abc\r\ndef\r\n";
  run_direct_mode(grid, bytes_of(text), &observer);
  EXPECT_EQ(observer.calls, (Calls{"text:abc", "raw:\r\n", "text:def", "raw:\r\n"}));

  TerminalGrid other(5, 20);
  RecordingObserver seen;
  const std::string mixed = "\x1b]0;title\x07\x1b[1;31m\x1b[4mred\x1b[K\x1b[0mok\x07x";
  const DirectRunResult run = run_direct_mode(other, bytes_of(mixed), &seen);
  EXPECT_EQ(run.status, DirectRunStatus::completed);
  // BEL is left for the notification parser's own reading, so it is not reported.
  EXPECT_EQ(seen.calls, (Calls{"osc0:title:10", "raw:\x1b[1;31m", "raw:\x1b[4m", "text:red",
                               "raw:\x1b[K", "raw:\x1b[0m", "text:ok", "text:x"}));
}

TEST(DirectIngestTest, AnInactiveObserverIsDroppedForTheRestOfTheRun) {
  class FadingObserver final : public GridObserver {
   public:
    bool is_active() override {
      ++asked;
      return calls < 1;
    }
    void observe_text(std::string_view) override { ++calls; }
    void observe_raw(std::string_view) override { ++calls; }
    void observe_osc(std::string_view, std::uint16_t, std::string_view) override { ++calls; }
    int asked = 0;
    int calls = 0;
  } observer;
  TerminalGrid grid(5, 20);
  run_direct_mode(grid, bytes_of("ab\x1b[1mcd\x1b[2mef"), &observer);
  EXPECT_EQ(observer.calls, 1);
  EXPECT_EQ(observer.asked, 2);
}

TEST(DirectIngestTest, CursorPositionFollowedByOneCharacterIsOneStep) {
  TerminalGrid grid(24, 80);
  const std::string bytes = "\x1b[5;10HX\x1b[0m";
  const DirectRunResult run = run_direct_mode(grid, bytes_of(bytes), nullptr);
  EXPECT_EQ(run.status, DirectRunStatus::completed);
  EXPECT_EQ(grid.primary.row_at(4)->cells[9].inline_code, 'X');
  EXPECT_EQ(grid.primary.cursor_col, 10);
  EXPECT_EQ(run.statistics[FeedCounter::csi_sequences], 2U);
  EXPECT_EQ(run.statistics[FeedCounter::printed_bytes], 1U);
  EXPECT_EQ(run.statistics[FeedCounter::bytes], bytes.size());

  run_direct_mode(grid, bytes_of("\x1b[5;80HY"), nullptr);
  EXPECT_EQ(grid.primary.cursor_col, 80);

  TerminalGrid wide(24, 80);
  run_direct_mode(wide, bytes_of("\x1b[2;3H\xE6\x97\xA5"), nullptr);
  EXPECT_TRUE(wide.primary.row_at(1)->cells[2].wide);
  EXPECT_EQ(wide.primary.cursor_col, 4);
}

TEST(DirectIngestTest, TheRunStopsWhereOnlyTheGeneralPathCanGo) {
  struct StopCase {
    std::string bytes;
    std::size_t consumed;
  };
  const StopCase cases[] = {
      {std::string("ab\0cd", 5), 2},
      {"ab\x7f", 2},
      {"ab\x1b[?1001h", 2},
      {"\xC3\xA9\xC3\xBC\xC3", 0},  // a cut-off character ends the whole non-ASCII stretch
      {"ab\x1bP1$r\x1b\\", 2},
      {"x\x1b[38;2;1;2;3mred", 1},
      {"x\x1b]52;c;aGk=\x07", 1},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    TerminalGrid grid(5, 20);
    const DirectRunResult run = run_direct_mode(grid, bytes_of(c.bytes), nullptr);
    EXPECT_EQ(run.status, DirectRunStatus::stopped);
    EXPECT_EQ(run.consumed, c.consumed);
    EXPECT_EQ(grid.primary.cursor_col, c.consumed == 0 ? 0 : c.consumed == 1 ? 1 : 2);
  }
}

TEST(DirectIngestTest, DirectRangesRunOnlyWhatThePreScansApprove) {
  TerminalGrid grid(5, 20);
  const std::string before = deep_dump(grid);
  const std::string refused = "abc\x1b[38;2;1;2;3m";
  DirectRunProfile profile;
  DirectRunResult run = run_direct_range(grid, bytes_of(refused), std::nullopt, &profile);
  EXPECT_EQ(run.status, DirectRunStatus::not_run);
  EXPECT_EQ(deep_dump(grid), before);
  EXPECT_EQ(profile.not_run, 1U);
  EXPECT_EQ(profile.runs, 0U);

  // Accepted by the token pre-scan although the byte pre-scan does not approve it.
  const std::string tokens_only =
      "ab\x1b[?2031h\x1b]7;file://h/x\x07"
      "cd";
  ASSERT_FALSE(prescan_direct_range(bytes_of(tokens_only)).approved());
  run = run_direct_range(grid, bytes_of(tokens_only), std::nullopt, &profile);
  EXPECT_EQ(run.status, DirectRunStatus::completed);
  EXPECT_EQ(grid.color_scheme_updates, 1);
  EXPECT_EQ(profile.runs, 1U);
  EXPECT_EQ(profile.completed, 1U);

  const std::string approved = "x\r\ny";
  const DirectScanOutcome scan = prescan_direct_range(bytes_of(approved));
  ASSERT_TRUE(scan.approved());
  run = run_direct_range(grid, bytes_of(approved), scan.flags);
  EXPECT_EQ(run.status, DirectRunStatus::completed);
  EXPECT_EQ(run.statistics[FeedCounter::controls], 2U);

  // A range wrongly claimed approved still never runs past what the handlers take.
  run = run_direct_range(grid, bytes_of(std::string("a\0", 2)), DirectRunFlags{});
  EXPECT_EQ(run.status, DirectRunStatus::not_run);

  TerminalGrid empty(5, 20);
  run = run_direct_range(empty, {}, DirectRunFlags{});
  EXPECT_EQ(run.status, DirectRunStatus::completed);
  EXPECT_EQ(run.statistics, ParseStatistics{});
}

TEST(DirectIngestTest, ControlsAndCharsetsMatchTheGeneralPath) {
  const std::string cases[] = {
      "\x1b[?45h"
      "0123456789abcdefghijXY\x1b[2;1H\b\bZ",
      "ab\tc\x1b[1;18H\td\t",
      "\x1b[20hab\ncd\x0b"
      "e\x0c"
      "f",
      "ab\x07"
      "cd",
      "\x1b(0lqqk\r\nx  x\x0e\x1b)0qq\x0fqq\x1b(Bq",
      "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC e\xCC\x81 \xF0\x9F\x98\x80!",
      "\x1b[3;5r\x1b[?6h\x1b[1;1HA\x1b[9;1HB\x1b[?6l\x1b[r",
      "abc\x1b[2D\x1b[1P\x1b[3X\x1b[1K\x1b[?25l\x1b[4hZ\x1b[4l\x1b[6 q\x1b=\x1b>",
      "\x1b]8;;http://x\x1b\\link\x1b]8;;\x07 \x1b[?1049hA\x1b[2J\x1b[?1049lB",
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    TerminalGrid direct(4, 20);
    TerminalGrid general(4, 20);
    const DirectRunResult run = run_direct_mode(direct, bytes_of(bytes), nullptr);
    EXPECT_EQ(run.status, DirectRunStatus::completed);
    run_general_parser(general, bytes);
    EXPECT_EQ(deep_dump(direct), deep_dump(general));
  }
}

TEST(DirectIngestTest, ProfiledRunsChangeTheGridExactlyAsPlainRuns) {
  const std::string bytes = std::string("\x1b[0m\x1b[39;49m\x1b[?25h\x1b[?7h\r") +
                            "\x1b[0m\x1b[39;49m\x1b[?25h\x1b[?7h\r" + "abc\r\ndef\r\n" +
                            "\x1b(0qq\x1b(B";
  TerminalGrid plain(3, 20);
  TerminalGrid profiled(3, 20);
  run_general_parser(plain, "\x1b[3;1H");
  run_general_parser(profiled, "\x1b[3;1H");
  run_direct_mode(plain, bytes_of(bytes), nullptr);
  DirectRunProfile profile;
  run_direct_mode(profiled, bytes_of(bytes), nullptr, &profile);
  EXPECT_EQ(deep_dump(plain), deep_dump(profiled));
  EXPECT_EQ(profile.counts.reset_idiom_copies, 2U);
  EXPECT_EQ(profile.counts.fused_sgr_sequences, 4U);
  EXPECT_EQ(profile.counts.control_bytes, 2U + 4U);
  EXPECT_EQ(profile.counts.bulk_applications, 1U);
  EXPECT_EQ(profile.counts.bulk_lines, 2U);
  EXPECT_EQ(profile.counts.graphics_bytes, 2U);
  EXPECT_EQ(profile.runs, 1U);
  EXPECT_EQ(profile.completed, 1U);
}

}  // namespace
}  // namespace plax::terminal
