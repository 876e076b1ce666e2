#include "process/terminal_patch_stream/screen_row_diff.hpp"

#include <gtest/gtest.h>

#include "process/terminal_patch_stream/row_fixture.hpp"

namespace plax::terminal {
namespace {

using namespace testing;

// Line v: "L<v>" and v dots, so that two different lines never differ in a few columns
// only (they are replaced whole, which keeps the expectations short).
std::string line(int v) {
  return "L" + std::to_string(v) + std::string(static_cast<std::size_t>(v), '.');
}

// Lines first .. first + count - 1.
std::vector<std::string> lines(int first, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(line(first + i));
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string diff(const TerminalScreenState& before, const TerminalScreenState& after) {
  std::vector<FrameOp> ops;
  diff_screen_rows(ops, before, screen_row_fingerprints(before), after,
                   screen_row_fingerprints(after));
  return describe_ops(ops);
}

// The n rows from `first` replaced one by one, as "row r:L<value>" with value = r + offset.
std::string replaced(int first, int n, int offset) {
  std::string out;
  for (int r = first; r < first + n; ++r) {
    if (!out.empty()) out += "; ";
    out += "row " + std::to_string(r) + ":" + line(r + offset);
  }
  return out;
}

TEST(ScreenRowDiff, ScrollingIsSentAsRowRegionOperations) {
  TerminalScreenState status_before = screen_of(lines(0, 39) + std::vector<std::string>{"status"});
  TerminalScreenState status_after = screen_of(lines(1, 39) + std::vector<std::string>{"status"});
  status_before.viewport.scroll_region_bottom = status_after.viewport.scroll_region_bottom = 38;

  TerminalScreenState blank_last_before = screen_of(lines(0, 9) + std::vector<std::string>{""});
  TerminalScreenState blank_last_after =
      screen_of(lines(1, 8) + std::vector<std::string>{"new", ""});
  TerminalScreenState text_last_before = screen_of(lines(0, 9) + std::vector<std::string>{"keep"});
  TerminalScreenState text_last_after =
      screen_of(lines(1, 8) + std::vector<std::string>{"new", "keep"});

  std::vector<std::string> overlap_changed = lines(3, 10);
  overlap_changed[4] = "changed";

  struct Case {
    const char* name;
    TerminalScreenState before;
    TerminalScreenState after;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"one new line at the bottom of a 40-row shell", screen_of(lines(0, 40)),
       screen_of(lines(1, 40)), "delete 0-39 x1; row 39:" + line(40)},
      {"a status line below the scroll region", status_before, status_after,
       "delete 0-38 x1; row 38:" + line(39)},
      {"content moved up by 3 on a 10-row screen", screen_of(lines(0, 10)), screen_of(lines(3, 10)),
       "delete 0-9 x3; " + replaced(7, 3, 3)},
      {"content moved down by 2 under an unchanged top row",
       screen_of(std::vector<std::string>{"top"} + lines(0, 9)),
       screen_of(std::vector<std::string>{"top", "n1", "n2"} + lines(0, 7)),
       "insert 1-9 x2; row 1:n1; row 2:n2"},
      {"a scrolling log of 30 rows whose history grew",
       screen_of(lines(0, 30), TerminalBufferKind::main, 100),
       screen_of(lines(3, 30), TerminalBufferKind::main, 103),
       "delete 0-29 x3; " + replaced(27, 3, 3)},
      {"a 30-row alternate-screen redraw is no scroll",
       screen_of(lines(0, 30), TerminalBufferKind::alt),
       screen_of(lines(3, 30), TerminalBufferKind::alt), replaced(0, 30, 3)},
      {"one overlapping row also changed", screen_of(lines(0, 10)), screen_of(overlap_changed),
       replaced(0, 4, 3) + "; row 4:changed; " + replaced(5, 5, 3)},
      {"a full-screen region over a blank last row", blank_last_before, blank_last_after,
       "delete 0-8 x1; row 8:new"},
      {"a full-screen region over a last row with text", text_last_before, text_last_after,
       replaced(0, 8, 1) + "; row 8:new"},
      {"one typed character", screen_of({"$ l  ", "", ""}), screen_of({"$ ls ", "", ""}),
       "cells 0@3:s"},
      {"nothing changed", screen_of(lines(0, 5)), screen_of(lines(0, 5)), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(diff(c.before, c.after), c.expected) << c.name;
}

TEST(ScreenRowDiff, RowsDifferingOnlyInStyleAreNeverShifted) {
  // Each new row has the old next row's text but in bold: a shift of the text would be
  // wrong, so every row is replaced.
  const TerminalScreenState before = screen_of(lines(0, 6));
  TerminalScreenState after = screen_of(lines(1, 6));
  for (std::size_t r = 0; r + 1 < after.frame_rows.size(); ++r) {
    const std::string text = line(static_cast<int>(r) + 1);
    after.frame_rows[r] = row({run(text, static_cast<std::uint16_t>(text.size()), bold())});
  }
  std::vector<FrameOp> ops;
  diff_screen_rows(ops, before, screen_row_fingerprints(before), after,
                   screen_row_fingerprints(after));
  ASSERT_EQ(ops.size(), 6u);
  for (const FrameOp& op : ops) {
    EXPECT_FALSE(std::holds_alternative<frame_op::DeleteRows>(op));
    EXPECT_FALSE(std::holds_alternative<frame_op::InsertRows>(op));
  }
}

TEST(ScreenRowDiff, ShiftCandidatesComeFromBordersInIncreasingOrder) {
  // Old block a b a b a, new block a b a x y: new starts with the last 3 and the last 1
  // entries of old, so content moved up by 2 or by 4.
  const std::vector<std::uint64_t> old_block{1, 2, 1, 2, 1};
  const std::vector<std::uint64_t> new_block{1, 2, 1, 9, 8};
  EXPECT_EQ(scroll_shift_candidates(new_block, old_block), (std::vector<std::size_t>{2, 4}));
  EXPECT_TRUE(scroll_shift_candidates(std::vector<std::uint64_t>{5, 6}, old_block).empty());
  // An identical block is no shift.
  EXPECT_EQ(scroll_shift_candidates(old_block, old_block), (std::vector<std::size_t>{2, 4}));
}

}  // namespace
}  // namespace plax::terminal
