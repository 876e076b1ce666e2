#include "process/instance/history_tail/history_tail.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace plax {
namespace {

using terminal::PendingHistoryLine;
using terminal::TerminalHistory;

std::vector<PendingHistoryLine> lines(int count) {
  std::vector<PendingHistoryLine> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(PendingHistoryLine{PendingHistoryLine::Plain{"line " + std::to_string(i)}});
  }
  return out;
}

TerminalHistory history_of(int count, std::uint64_t retained_limit = 10000) {
  TerminalHistory history("term-1", retained_limit);
  history.append_history_lines(0, lines(count));
  return history;
}

TEST(HistoryTail, CarriesTheNewestLinesUpToItsLimit) {
  struct Case {
    const char* name;
    int lines;
    std::uint64_t retained_limit;
    std::uint64_t first, last;
    bool older;
  };
  const Case cases[] = {
      {"longer than a tail", 1000, 10000, 601, 1000, true},
      {"shorter than a tail", 300, 10000, 1, 300, false},
      {"exactly a tail", 400, 10000, 1, 400, false},
      // The oldest lines were evicted: what is left is all there is.
      {"evicted to fewer than a tail", 1000, 300, 701, 1000, false},
      {"evicted to more than a tail", 1000, 500, 601, 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalHistory history = history_of(c.lines, c.retained_limit);
    const HistoryTail tail = fetch_history_tail(history);
    EXPECT_TRUE(tail.has_anchor);
    EXPECT_EQ(tail.anchor_line_id, static_cast<std::uint64_t>(c.lines) + 1);
    ASSERT_EQ(tail.kind, HistoryTailKind::tail);
    EXPECT_EQ(tail.first_line_id, c.first);
    EXPECT_EQ(tail.last_line_id, c.last);
    ASSERT_EQ(tail.lines.size(), c.last - c.first + 1);
    EXPECT_EQ(tail.lines.front().line_id, c.first);
    EXPECT_EQ(tail.lines.back().line_id, c.last);
    EXPECT_EQ(tail.older_available, c.older);
    EXPECT_EQ(tail.generation, current_history_generation(history));
  }
}

TEST(HistoryTail, AnEmptyHistoryHasNoAnchorAndNoTail) {
  const TerminalHistory history("term-1");
  const HistoryTail tail = fetch_history_tail(history);
  EXPECT_FALSE(tail.has_anchor);
  EXPECT_EQ(tail.kind, HistoryTailKind::none);
  EXPECT_FALSE(tail.older_available);
  EXPECT_TRUE(tail.lines.empty());
}

TEST(HistoryTail, AGenerationReplacedMeanwhileGivesNoTail) {
  TerminalHistory history = history_of(50);
  const HistoryTailGeneration named = current_history_generation(history);
  history.replace_history_rows(history.run_epoch(), {});
  history.append_history_lines(0, lines(5));

  const HistoryTail stale = fetch_history_tail(history, named);
  EXPECT_EQ(stale.kind, HistoryTailKind::none);
  EXPECT_TRUE(stale.has_anchor);
  EXPECT_TRUE(stale.older_available);
  EXPECT_EQ(stale.generation, named);

  // A new run supersedes the generation the same way.
  const HistoryTailGeneration before_reset = current_history_generation(history);
  history.reset_history_for_run(history.run_epoch() + 1);
  EXPECT_EQ(fetch_history_tail(history, before_reset).kind, HistoryTailKind::none);
  EXPECT_EQ(fetch_history_tail(history).kind, HistoryTailKind::none);
}

TEST(HistoryTail, TheLargestLineIdIsPassedOnAsTheAnchor) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  TerminalHistory history("term-1");
  history.append_history_lines(kMax - 2, lines(2));
  ASSERT_EQ(history.newest_line_id(), std::optional<std::uint64_t>(kMax));
  const HistoryTail tail = fetch_history_tail(history);
  EXPECT_TRUE(tail.has_anchor);
  EXPECT_EQ(tail.anchor_line_id, kMax);
  ASSERT_EQ(tail.kind, HistoryTailKind::tail);
  EXPECT_EQ(tail.first_line_id, kMax - 1);
  EXPECT_EQ(tail.last_line_id, kMax);
}

}  // namespace
}  // namespace plax
