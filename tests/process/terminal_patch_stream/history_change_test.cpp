#include "process/terminal_patch_stream/history_change.hpp"

#include <gtest/gtest.h>

#include "process/terminal_patch_stream/row_fixture.hpp"

namespace plax::terminal {
namespace {

using namespace testing;

TerminalHistoryChange change(HistoryChangeKind kind, std::uint64_t start, std::uint64_t end,
                             bool with_lines, std::uint64_t generation = 3) {
  TerminalHistoryChange c;
  c.kind = kind;
  c.start_line_id = start;
  c.end_line_id = end;
  c.history_generation = generation;
  c.history_anchor_line_id = end + 1;
  if (with_lines) {
    for (std::uint64_t id = start; id <= end; ++id) {
      c.lines.push_back(TerminalRenderLine{id, false, text_row("line").row});
    }
  }
  return c;
}

std::string describe(const TerminalHistoryChange& c) {
  static constexpr const char* kNames[] = {"append", "append_omitted", "reset", "reset_with_lines",
                                           "reset_omitted"};
  if (c.kind == HistoryChangeKind::none) return "none";
  std::string out = kNames[static_cast<int>(c.kind)];
  if (c.kind != HistoryChangeKind::reset) {
    out += " " + std::to_string(c.start_line_id) + "-" + std::to_string(c.end_line_id);
  }
  out += " lines=" + std::to_string(c.lines.size());
  if (c.has_more_above) out += " more";
  return out;
}

TEST(HistoryChangeMerge, PendingAndNewerChangesFold) {
  using K = HistoryChangeKind;
  struct Case {
    const char* name;
    std::optional<TerminalHistoryChange> pending;
    TerminalHistoryChange newer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no pending change", std::nullopt, change(K::append, 10, 12, true), "append 10-12 lines=3"},
      {"contiguous appends join", change(K::append, 10, 12, true), change(K::append, 13, 14, true),
       "append 10-14 lines=5"},
      {"a gap keeps only the range", change(K::append, 10, 12, true),
       change(K::append, 20, 21, true), "append_omitted 10-21 lines=0"},
      {"lines after a reset with lines, not contiguous", change(K::reset_with_lines, 1, 4, true),
       change(K::append, 9, 9, true), "reset_omitted 1-9 lines=0 more"},
      {"a contiguous append extends a reset with lines", change(K::reset_with_lines, 1, 4, true),
       change(K::append, 5, 6, true), "reset_with_lines 1-6 lines=6"},
      {"a reset replaces pending appends", change(K::append, 10, 12, true),
       change(K::reset, 0, 0, false), "reset lines=0"},
      {"an append after a bare reset takes its range", change(K::reset, 0, 0, false),
       change(K::append, 1, 2, true), "reset_omitted 1-2 lines=0"},
      {"another generation replaces", change(K::append, 10, 12, true),
       change(K::append, 13, 14, true, 4), "append 13-14 lines=2"},
      {"an empty newer change keeps the pending one", change(K::append_omitted, 3, 5, false),
       TerminalHistoryChange{}, "append_omitted 3-5 lines=0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(merge_history_change(c.pending, c.newer)), c.expected) << c.name;
  }
}

TEST(HistoryChangeMerge, ViewerDeltaCarriesRangeLinesAndFlagsByKind) {
  RecordedHistoryDelta recorded{change(HistoryChangeKind::reset_omitted, 4, 9, false), 3, 2, 10,
                                11};
  TerminalHistoryDelta delta = history_delta_for_viewer("7", "v", recorded);
  EXPECT_EQ(delta.start_line_id, 4u);
  EXPECT_TRUE(delta.reset);
  EXPECT_TRUE(delta.lines_omitted);
  EXPECT_EQ(delta.history_anchor_line_id, 10u);

  recorded.change = change(HistoryChangeKind::reset, 0, 0, false);
  delta = history_delta_for_viewer("7", "v", recorded);
  EXPECT_FALSE(delta.start_line_id);
  EXPECT_FALSE(delta.end_line_id);
  EXPECT_TRUE(delta.reset);
  EXPECT_FALSE(delta.lines_omitted);
}

}  // namespace
}  // namespace plax::terminal
