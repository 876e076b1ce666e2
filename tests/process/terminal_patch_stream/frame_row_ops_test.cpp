#include "process/terminal_patch_stream/frame_row_ops.hpp"

#include <gtest/gtest.h>

#include "process/terminal_patch_stream/row_fixture.hpp"

namespace plax::terminal {
namespace {

using namespace testing;

std::string diff_one(std::size_t r, const FrameRow& before, const FrameRow& after) {
  std::vector<FrameOp> ops;
  const std::vector<FrameRow> a{before};
  const std::vector<FrameRow> b{after};
  const std::vector<std::uint64_t> fa = frame_row_digests(a, {});
  const std::vector<std::uint64_t> fb = frame_row_digests(b, {});
  diff_changed_rows(ops, r, a, fa, b, fb);
  return ops_json(ops);
}

TEST(ChangedRowOperations, SmallEditsBecomeReplaceCellsAndLargerOnesReplaceTheRow) {
  CellStyle red;
  red.fg_color = TerminalColor::indexed(1);
  const std::string eighty(80, 'a');
  std::string middle_changed = eighty;
  for (std::size_t c = 20; c < 60; ++c) middle_changed[c] = 'b';
  struct Case {
    const char* name;
    std::size_t row;
    FrameRow before;
    FrameRow after;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"typed at the end of a prompt", 3, text_row("$ l   "), text_row("$ ls  "),
       R"([{"type":"replaceCells","row":3,"start_col":3,"cells":[{"text":"s","width":1}]}])"},
      {"forty middle columns", 0, text_row(eighty), text_row(middle_changed),
       R"([{"type":"replaceRow","row":0,"cells":[{"text":")" + middle_changed +
           R"(","width":80}],"wrapped":false}])"},
      {"only the wrapped flag", 1, text_row("abc"), row({text_run("abc")}, true),
       R"([{"type":"replaceRow","row":1,"cells":[{"text":"abc","width":3}],"wrapped":true}])"},
      {"a wide character changed", 2, row({run("\xe6\x97\xa5x", 3)}),
       row({run("\xe6\x9c\xacx", 3)}),
       R"([{"type":"replaceRow","row":2,"cells":[{"text":"本x","width":3}],"wrapped":false}])"},
      {"a blank run written over", 0, row({run(" ", 5)}), text_row("  x  "),
       R"([{"type":"replaceRow","row":0,"cells":[{"text":"  x  ","width":5}],"wrapped":false}])"},
      {"an edit across styled runs keeps each style", 4,
       row({run("ab", 2, bold()), text_run("cd"), run("ef", 2, bold())}),
       row({run("ab", 2, bold()), text_run("cX"), run("Yf", 2, bold())}),
       R"([{"type":"replaceCells","row":4,"start_col":3,"cells":[{"text":"X","width":1},)"
       R"({"text":"Y","width":1,"style":{"bold":true}}]}])"},
      {"neighbouring pieces of one style join", 0,
       row({run("ab", 2, bold()), run("cd", 2, bold())}),
       row({run("aX", 2, bold()), run("Yd", 2, bold())}),
       R"([{"type":"replaceCells","row":0,"start_col":1,"cells":[{"text":"XY","width":2,)"
       R"("style":{"bold":true}}]}])"},
      {"a blank run's columns are spaces", 0, row({text_run("ab"), run(" ", 4)}),
       row({text_run("ab"), run(" ", 2), text_run("zz")}),
       R"([{"type":"replaceCells","row":0,"start_col":4,"cells":[{"text":"zz","width":2}]}])"},
      {"non-ASCII cells of one column each", 0, row({run("h\xc3\xa9llo", 5)}), text_row("hallo"),
       R"([{"type":"replaceCells","row":0,"start_col":1,"cells":[{"text":"a","width":1}]}])"},
      {"a row index beyond 65535", 70000, text_row("abc"), text_row("abd"),
       R"([{"type":"replaceRow","row":65535,"cells":[{"text":"abd","width":3}],"wrapped":false}])"},
      {"only the style changed", 0, text_row("abc"), row({run("abc", 3, red)}),
       R"([{"type":"replaceCells","row":0,"start_col":0,"cells":[{"text":"abc","width":3,)"
       R"("style":{"fgColor":{"kind":"indexed","index":1}}}]}])"},
      {"an equal row", 0, text_row("same"), text_row("same"), "[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diff_one(c.row, c.before, c.after), c.expected) << c.name;
  }
}

TEST(ChangedRowOperations, BlocksOfDifferentLengthReplaceOnlyTheNewRows) {
  const std::vector<FrameRow> two{text_row("a"), text_row("b")};
  const std::vector<FrameRow> three{text_row("a"), text_row("b"), text_row("c")};
  std::vector<FrameOp> ops;
  diff_changed_rows(ops, 5, two, frame_row_digests(two, {}), three, frame_row_digests(three, {}));
  EXPECT_EQ(ops_json(ops),
            R"([{"type":"replaceRow","row":7,"cells":[{"text":"c","width":1}],"wrapped":false}])");
  ops.clear();
  diff_changed_rows(ops, 5, three, frame_row_digests(three, {}), two, frame_row_digests(two, {}));
  EXPECT_TRUE(ops.empty());
}

TEST(ChangedRowOperations, EqualFingerprintsAloneNeverMakeRowsEqual) {
  // Fingerprints of both rows are forced equal; the runs still differ.
  const std::vector<FrameRow> a{text_row("abc")};
  const std::vector<FrameRow> b{text_row("abd")};
  const std::vector<std::uint64_t> same{42};
  std::vector<FrameOp> ops;
  diff_changed_rows(ops, 0, a, same, b, same);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<frame_op::ReplaceCells>(ops[0]));
  // A fingerprint on one side only counts as a difference, even for equal rows.
  ops.clear();
  diff_changed_rows(ops, 0, a, same, a, {});
  EXPECT_EQ(ops.size(), 1u);
}

TEST(RunOperations, ExplodeAndPackRoundTripOneColumnCells) {
  const std::vector<LineRun> runs{run("ab", 2, bold()), run(" ", 3), text_run("c")};
  const auto cells = explode_cell_runs(runs);
  ASSERT_TRUE(cells);
  EXPECT_EQ(cells->size(), 6u);
  const std::vector<LineRun> packed = pack_cell_runs(*cells);
  ASSERT_EQ(packed.size(), 2u);
  EXPECT_EQ(packed[0], run("ab", 2, bold()));
  EXPECT_EQ(packed[1], text_run("   c"));

  EXPECT_FALSE(explode_cell_runs(std::vector<LineRun>{run("\xe6\x97\xa5", 2)}));
  EXPECT_FALSE(explode_cell_runs(std::vector<LineRun>{run("", 0)}));
  EXPECT_EQ(simple_row_width(runs), 6u);
  EXPECT_FALSE(simple_row_width(std::vector<LineRun>{run("h\xc3\xa9", 2)}));
  EXPECT_EQ(common_byte_suffix("xabc", "yabc", 10), 3u);
  EXPECT_EQ(common_byte_suffix("xabc", "yabc", 2), 2u);
}

TEST(RowBlankness, SpacesOnlyAndNotWrapped) {
  EXPECT_TRUE(row_is_blank(row({})));
  EXPECT_TRUE(row_is_blank(row({run(" ", 8), text_run("  ")})));
  EXPECT_FALSE(row_is_blank(row({run(" ", 8)}, true)));
  EXPECT_FALSE(row_is_blank(row({text_run(" x")})));
  EXPECT_FALSE(row_is_blank(row({run("", 0)})));
}

}  // namespace
}  // namespace plax::terminal
