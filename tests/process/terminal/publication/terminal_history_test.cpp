#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../grid_fixture.hpp"
#include "process/terminal/publication/terminal_history.hpp"
#include "process/terminal/publication/terminal_history_update.hpp"

namespace plax::terminal {
namespace {

using testing::type;

PendingHistoryLine plain(std::string text, bool wrapped = false) {
  return PendingHistoryLine{PendingHistoryLine::Plain{std::move(text), wrapped}};
}

std::vector<PendingHistoryLine> numbered(int from, int count) {
  std::vector<PendingHistoryLine> lines;
  for (int i = 0; i < count; ++i) lines.push_back(plain("line " + std::to_string(from + i)));
  return lines;
}

SharedRenderedRow row_of(std::vector<LineRun> runs, bool wrapped = false) {
  return std::make_shared<const RenderedRow>(RenderedRow{std::move(runs), wrapped});
}

std::string text_of(const TerminalRenderLine& line) {
  std::string out;
  for (const LineRun& run : line.runs()) out += run.text;
  return out;
}

std::vector<std::uint64_t> ids_of(const std::vector<TerminalRenderLine>& lines) {
  std::vector<std::uint64_t> ids;
  for (const auto& l : lines) ids.push_back(l.line_id);
  return ids;
}

HistoryPageRequest request_for(const TerminalHistory& h, std::optional<std::uint64_t> cursor,
                               std::uint32_t limit) {
  return HistoryPageRequest{cursor, h.terminal_id(), h.run_epoch(), h.history_generation(), limit};
}

class TerminalHistoryTest : public ::testing::Test {
 protected:
  TerminalHistory history{"7"};
};

TEST_F(TerminalHistoryTest, FreshHistoryReadsEmptyAndNumbersFromOne) {
  for (std::optional<std::uint64_t> cursor : {std::optional<std::uint64_t>{}, {1}, {500}}) {
    auto page = history.read_terminal_history(request_for(history, cursor, 50));
    ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(page->lines.empty());
    EXPECT_FALSE(page->start_line_id.has_value());
    EXPECT_FALSE(page->has_more_above);
    EXPECT_EQ(page->terminal_id, "7");
    EXPECT_EQ(page->run_epoch, 1U);
  }
  EXPECT_EQ(history.push_history_line(plain("first")), 1U);
}

TEST_F(TerminalHistoryTest, PagesHoldAtMost256Lines) {
  history.append_history_lines(0, numbered(1, 257));
  ASSERT_EQ(history.pages().size(), 2U);
  EXPECT_EQ(history.pages()[0].size(), 256U);
  EXPECT_EQ(history.pages()[1].size(), 1U);
  EXPECT_EQ(history.newest_line_id(), 257U);
}

TEST_F(TerminalHistoryTest, EvictionTrimsTheFrontPageThenDropsWholePages) {
  history.append_history_lines(0, numbered(1, 10001));
  EXPECT_EQ(history.retained_count(), 10000U);
  EXPECT_EQ(history.first_retained_line_id(), 2U);
  EXPECT_EQ(history.pages().front().size(), 255U);

  history.append_history_lines(0, numbered(10002, 256));
  EXPECT_EQ(history.retained_count(), 10000U);
  // The 255-line front page went whole, then the first line of the next page.
  EXPECT_EQ(history.first_retained_line_id(), 258U);
  EXPECT_EQ(history.pages().front().size(), 255U);
  EXPECT_EQ(history.newest_line_id(), 10257U);
}

TEST_F(TerminalHistoryTest, SkipDropsContentAndAdvancesIdentitiesWithinTheGeneration) {
  history.append_history_lines(0, numbered(1, 3));
  history.append_history_lines(5, numbered(4, 1));
  EXPECT_EQ(history.retained_count(), 1U);
  EXPECT_EQ(history.first_retained_line_id(), 9U);
  EXPECT_EQ(history.history_generation(), 0U);
}

TEST_F(TerminalHistoryTest, ReplacingRowsSkipsTheIdentityAnOldAnchorNames) {
  history.append_history_lines(0, numbered(1, 41));
  ::testing::internal::CaptureStderr();
  history.replace_history_rows(3, {row_of({LineRun{"rebuilt", {}, {}, 7}})});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[terminal-history-anchor-boundary-collision-prevented] terminal_id=7 "
                     "run_epoch=3 history_generation=1 stale_history_anchor_line_id=Some(42) "
                     "skipped_line_id=42 next_line_id=43"),
            std::string::npos)
      << log;
  EXPECT_EQ(history.first_retained_line_id(), 43U);
  EXPECT_EQ(history.history_generation(), 1U);
  EXPECT_EQ(history.run_epoch(), 3U);

  TerminalHistory empty("8");
  ::testing::internal::CaptureStderr();
  empty.replace_history_rows(1, {row_of({})});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(empty.first_retained_line_id(), 1U);
}

TEST_F(TerminalHistoryTest, BackwardReadsWalkAcrossPages) {
  history.append_history_lines(0, numbered(1, 300));
  // From the newest line, and with the cursor one past it: the same page.
  for (std::optional<std::uint64_t> cursor : {std::optional<std::uint64_t>{}, {301}}) {
    auto page = history.read_terminal_history(request_for(history, cursor, 3));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(ids_of(page->lines), (std::vector<std::uint64_t>{298, 299, 300}));
    EXPECT_EQ(text_of(page->lines.front()), "line 298");
    EXPECT_TRUE(page->has_more_above);
  }
  // Crossing the boundary between the first and second page.
  auto page = history.read_terminal_history(request_for(history, 259, 5));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(ids_of(page->lines), (std::vector<std::uint64_t>{254, 255, 256, 257, 258}));
  EXPECT_EQ(page->start_line_id, 254U);
  EXPECT_EQ(page->end_line_id, 258U);
  // Reaching the floor: nothing more above.
  page = history.read_terminal_history(request_for(history, 4, 10));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(ids_of(page->lines), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_FALSE(page->has_more_above);
}

TEST_F(TerminalHistoryTest, CursorsBelowTheFloorAreEmptyAndUnknownOnesStale) {
  history.append_history_lines(0, numbered(1, 10001));  // floor 2
  auto below = history.read_terminal_history(request_for(history, 1, 10));
  ASSERT_TRUE(below.has_value());
  EXPECT_TRUE(below->lines.empty());

  for (std::uint64_t cursor : {10003ULL, 99999ULL}) {
    auto stale = history.read_terminal_history(request_for(history, cursor, 10));
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().kind, HistoryError::Kind::history_cursor_stale);
    EXPECT_EQ(stale.error().cursor, cursor);
  }
}

TEST_F(TerminalHistoryTest, RequestsNamingAnotherHistoryFailWithExpectedAndActual) {
  history.append_history_lines(0, numbered(1, 3));
  history.reset_history_for_run(2);  // generation 1
  history.append_history_lines(0, numbered(4, 3));

  struct Case {
    HistoryPageRequest request;
    HistoryError::Kind kind;
    std::uint64_t expected;
    std::uint64_t actual;
  };
  const Case cases[] = {
      {{std::nullopt, "9", 2, 1, 5}, HistoryError::Kind::terminal_mismatch, 0, 0},
      {{std::nullopt, "7", 1, 1, 5}, HistoryError::Kind::run_epoch_mismatch, 2, 1},
      {{std::nullopt, "7", 2, 0, 5}, HistoryError::Kind::history_generation_superseded, 1, 0},
      // A limit of 0 checks the request the same way.
      {{std::nullopt, "7", 2, 0, 0}, HistoryError::Kind::history_generation_superseded, 1, 0},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    auto result = history.read_terminal_history(c.request);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().expected, c.expected);
    EXPECT_EQ(result.error().actual, c.actual);
    EXPECT_EQ(log.find("[terminal-history-generation-superseded]") != std::string::npos,
              c.kind == HistoryError::Kind::history_generation_superseded);
  }
  auto ok = history.read_terminal_history(request_for(history, 5, 0));
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->lines.empty());
}

TEST_F(TerminalHistoryTest, LinesAreStoredCompactAndReadBackAsRuns) {
  CellStyle bold;
  bold.bold = true;
  history.push_history_line(
      PendingHistoryLine{PendingHistoryLine::Shared{row_of({LineRun{"plain", {}, {}, 5}}, true)}});
  history.push_history_line(
      PendingHistoryLine{PendingHistoryLine::Shared{row_of({LineRun{"b", {}, bold, 1}})}});
  history.push_history_line(plain("bad \xFF byte"));
  history.push_history_line(PendingHistoryLine{PendingHistoryLine::Packed{
      "abcdef", {StyleSpan{bold, 0, 3}, StyleSpan{{}, 3, 3}, StyleSpan{{}, 5, 9}}, false}});

  const auto& lines = history.pages().front();
  EXPECT_TRUE(std::holds_alternative<HistoryLine::Ascii>(lines[0].content));
  EXPECT_TRUE(lines[0].wrapped);
  EXPECT_TRUE(std::holds_alternative<HistoryLine::Runs>(lines[1].content));

  auto page = history.read_terminal_history(request_for(history, std::nullopt, 10));
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->lines.size(), 4U);
  EXPECT_EQ(text_of(page->lines[0]), "plain");
  EXPECT_TRUE(page->lines[0].wrapped);
  EXPECT_TRUE(page->lines[1].runs()[0].style.bold);
  EXPECT_EQ(text_of(page->lines[2]), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(page->lines[2].runs()[0].width, 10);
  // The span reaching past the text is left out.
  ASSERT_EQ(page->lines[3].runs().size(), 2U);
  EXPECT_EQ(page->lines[3].runs()[0].text, "abc");
  EXPECT_TRUE(page->lines[3].runs()[0].style.bold);
}

// An update of n plain lines drained from a grid.
GridHistoryUpdate update_of(int from, int count) {
  GridHistoryUpdate update;
  for (int i = 0; i < count; ++i) {
    update.lines.push_back(std::make_shared<const CompactLine>(
        CompactLine{CompactLine::Ascii{"u" + std::to_string(from + i)}, false}));
  }
  return update;
}

TEST_F(TerminalHistoryTest, UpdateDeltasCarryUpTo128LinesElseAnnounceTheRange) {
  history.append_history_lines(0, numbered(1, 10));
  HistoryDelta delta = append_history_update(history, 0, update_of(11, 128), true);
  EXPECT_EQ(delta.kind, HistoryDeltaKind::lines);
  EXPECT_EQ(delta.start_line_id, 11U);
  EXPECT_EQ(delta.end_line_id, 138U);
  EXPECT_EQ(delta.history_anchor_line_id, 139U);
  ASSERT_EQ(delta.lines.size(), 128U);
  EXPECT_EQ(delta.lines.front().line_id, 11U);
  EXPECT_EQ(text_of(delta.lines.front()), "u11");
  EXPECT_TRUE(delta.has_more_above);

  delta = append_history_update(history, 0, update_of(139, 129), true);
  EXPECT_EQ(delta.kind, HistoryDeltaKind::omitted);
  EXPECT_EQ(delta.end_line_id, 267U);
  EXPECT_EQ(delta.start_line_id, 267U - 128U);
  EXPECT_TRUE(delta.lines.empty());

  // Not published (the alternate screen is shown): stored, nothing announced.
  delta = append_history_update(history, 0, update_of(268, 2), false);
  EXPECT_EQ(delta.kind, HistoryDeltaKind::none);
  EXPECT_EQ(history.newest_line_id(), 269U);

  // A skip is always announced as omitted.
  delta = append_history_update(history, 3, update_of(270, 2), true);
  EXPECT_EQ(delta.kind, HistoryDeltaKind::omitted);
  EXPECT_EQ(history.first_retained_line_id(), 273U);
  EXPECT_FALSE(delta.has_more_above);
}

TEST_F(TerminalHistoryTest, DeltaStartingAtTheFloorHasNothingAbove) {
  TerminalHistory small("7", 5);
  HistoryDelta delta = append_history_update(small, 0, update_of(1, 8), true);
  EXPECT_EQ(delta.kind, HistoryDeltaKind::lines);
  // Three of the eight were evicted at once; the delta starts at the floor.
  EXPECT_EQ(delta.start_line_id, 4U);
  EXPECT_EQ(ids_of(delta.lines), (std::vector<std::uint64_t>{4, 5, 6, 7, 8}));
  EXPECT_EQ(text_of(delta.lines.front()), "u4");
  EXPECT_FALSE(delta.has_more_above);
}

TEST(GridHistoryUpdateTest, TakeDrainsScrolledLinesOnceAndRestoreGivesThemBack) {
  TerminalGrid grid(3, 10);
  type(grid, "one\ntwo\nthree\nfour\nfive");
  GridHistoryUpdate update = take_history_update(grid.primary);
  ASSERT_EQ(update.lines.size(), 2U);
  EXPECT_FALSE(update.invalidated);
  EXPECT_TRUE(take_history_update(grid.primary).lines.empty());

  // Lines refused by the history go back ahead of lines scrolled off since.
  EXPECT_EQ(restore_history_update(grid.primary, std::move(update)), 2U);
  type(grid, "\nsix");
  GridHistoryUpdate again = take_history_update(grid.primary);
  std::vector<std::string> texts;
  for (const auto& line : again.lines) {
    texts.push_back(std::get<CompactLine::Ascii>(line->form).text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three"}));
}

}  // namespace
}  // namespace plax::terminal
