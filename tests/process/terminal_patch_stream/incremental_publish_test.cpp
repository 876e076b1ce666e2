#include "process/terminal_patch_stream/incremental_publish.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "process/terminal_patch_stream/patch_stream_publish.hpp"
#include "process/terminal_patch_stream/row_fixture.hpp"

namespace plax::terminal {
namespace {

using namespace testing;

RenderedRow grid_row(const std::string& text) {
  if (text.empty()) return RenderedRow{};
  return RenderedRow{{text_run(text)}, false};
}

std::string row_text(const FrameRow& row) {
  std::string t;
  for (const LineRun& r : row_runs(row.row)) t += r.text;
  return t;
}

// A stream whose baseline is `lines` at screen seq 1, with viewer "v" following it.
class IncrementalPublish : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& lines,
             TerminalBufferKind kind = TerminalBufferKind::main) {
    stream.terminal_id = "7";
    TerminalScreenState first = screen_of(lines, kind);
    first.run_epoch = 1;
    first.screen_sequence = 1;
    publish_screen_state(stream, std::move(first), false, {});
    set_viewer_cursor(stream, "v", 2);
  }

  // The grid's picture: `lines` at the given seq, shaped like the baseline.
  GridScreenView view(const std::vector<std::string>& lines, std::uint64_t seq = 2) {
    grid.clear();
    for (const std::string& line : lines) grid.push_back(grid_row(line));
    const TerminalScreenState& base = *stream.baseline;
    GridScreenView v;
    v.terminal_id = "7";
    v.run_epoch = 1;
    v.screen_sequence = seq;
    v.viewport = base.viewport;
    v.cursor = base.cursor;
    v.modes = base.modes;
    v.modes.synchronized_output_mode = false;
    v.cols = base.cols;
    v.rows = static_cast<std::uint16_t>(lines.size());
    v.buffer_kind = base.buffer_kind;
    v.history_anchor_line_id = base.history_anchor_line_id;
    v.grid_rows = grid;
    return v;
  }

  PatchStreamUpdate publish(const GridScreenView& v, const RowBitSet* dirty = nullptr) {
    auto result = publish_screen_state_incremental(stream, v, {}, dirty);
    EXPECT_TRUE(result.has_value()) << "the fast path declined";
    return result ? std::move(*result) : PatchStreamUpdate{};
  }

  std::vector<std::string> baseline_texts() const {
    std::vector<std::string> out;
    for (const FrameRow& r : stream.baseline->frame_rows) out.push_back(row_text(r));
    return out;
  }

  TerminalPatchStream stream;
  std::vector<RenderedRow> grid;
};

TEST_F(IncrementalPublish, TypingOneCharacterOnAPromptSendsOneCellEditThenTheCursor) {
  start({"$ ls      ", "", ""});
  GridScreenView v = view({"$ lsx     ", "", ""});
  v.cursor.col = 5;
  const PatchStreamUpdate update = publish(v);
  ASSERT_EQ(update.frame_patches.size(), 1u);
  const FramePatch& patch = update.frame_patches[0];
  EXPECT_EQ(patch.attach_id, "v");
  EXPECT_EQ(patch.from_screen_seq, 1u);
  EXPECT_EQ(patch.to_screen_seq, 2u);
  ASSERT_EQ(patch.ops.size(), 2u);
  EXPECT_EQ(describe_ops({patch.ops[0]}), "cells 0@4:x");
  EXPECT_TRUE(std::holds_alternative<frame_op::SetCursor>(patch.ops[1]));
  EXPECT_EQ(baseline_texts(), (std::vector<std::string>{"$ lsx     ", "", ""}));
  EXPECT_EQ(stream.baseline->screen_sequence, 2u);
  EXPECT_EQ(stream.viewers["v"].next_screen_seq, 3u);
}

TEST_F(IncrementalPublish, OneMoreLineAtTheBottomOfAFullScreenIsADeleteAndOneRow) {
  std::vector<std::string> before;
  std::vector<std::string> after;
  for (int i = 0; i < 30; ++i) before.push_back("line " + std::to_string(i));
  for (int i = 1; i <= 30; ++i) after.push_back("line " + std::to_string(i));
  start(before);
  const PatchStreamUpdate update = publish(view(after));
  ASSERT_EQ(update.frame_patches.size(), 1u);
  EXPECT_EQ(describe_ops(update.frame_patches[0].ops), "delete 0-29 x1; row 29:line 30");
  EXPECT_EQ(baseline_texts(), after);
  EXPECT_EQ(stream.baseline->row_digests, screen_row_fingerprints(*stream.baseline));
}

TEST_F(IncrementalPublish, AScrollAboveABlankLastRowStopsAboveIt) {
  start({"a", "b", "c", "d", "e", ""});
  const PatchStreamUpdate update = publish(view({"b", "c", "d", "e", "f", ""}));
  ASSERT_EQ(update.frame_patches.size(), 1u);
  EXPECT_EQ(describe_ops(update.frame_patches[0].ops), "delete 0-4 x1; row 4:f");
  EXPECT_EQ(baseline_texts(), (std::vector<std::string>{"b", "c", "d", "e", "f", ""}));
}

TEST_F(IncrementalPublish, DeclinesWithoutTouchingTheStream) {
  struct Case {
    const char* name;
    std::function<void(GridScreenView&)> change;
  };
  const std::vector<Case> cases = {
      {"seq jumped by two", [](GridScreenView& v) { v.screen_sequence = 3; }},
      {"size changed", [](GridScreenView& v) { v.cols = 100; }},
      {"switched to alt", [](GridScreenView& v) { v.buffer_kind = TerminalBufferKind::alt; }},
      {"synchronized output on",
       [](GridScreenView& v) { v.modes.synchronized_output_mode = true; }},
      {"new history generation", [](GridScreenView& v) { v.history_generation = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stream = {};
    start({"a", "b"});
    GridScreenView v = view({"a", "c"});
    c.change(v);
    TerminalHistoryChange change;
    change.kind = HistoryChangeKind::append;
    change.start_line_id = 4;
    change.end_line_id = 5;
    auto result = publish_screen_state_incremental(stream, v, change, nullptr);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().change.kind, HistoryChangeKind::append);
    EXPECT_EQ(result.error().change.end_line_id, 5u);
    EXPECT_EQ(stream.baseline->screen_sequence, 1u);
    EXPECT_EQ(baseline_texts(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(stream.recent_patches.empty());
  }
}

TEST_F(IncrementalPublish, DeclinesWhileTheStreamHoldsStateOfItsOwn) {
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    stream = {};
    start({"a", "b"});
    if (which == 0) stream.force_snapshot_pending = true;
    if (which == 1) stream.force_reset_on_next_publish = true;
    if (which == 2) stream.pending_history_change = TerminalHistoryChange{};
    EXPECT_FALSE(publish_screen_state_incremental(stream, view({"a", "c"}), {}, nullptr));
  }
}

TEST_F(IncrementalPublish, ADirtySetThatOmitsAChangedRowIsIgnored) {
  start({"a", "b", "c", "d"});
  RowBitSet dirty = RowBitSet::for_rows(4);
  dirty.set(0);
  const PatchStreamUpdate update = publish(view({"a", "b", "X", "d"}), &dirty);
  ASSERT_EQ(update.frame_patches.size(), 1u);
  EXPECT_EQ(describe_ops(update.frame_patches[0].ops), "cells 2@0:X");
  EXPECT_EQ(baseline_texts(), (std::vector<std::string>{"a", "b", "X", "d"}));
}

TEST_F(IncrementalPublish, AnEmptyTrustedSetWithNoChangeStillAdvancesTheViewers) {
  start({"a", "b"});
  RowBitSet dirty = RowBitSet::for_rows(2);
  const PatchStreamUpdate update = publish(view({"a", "b"}), &dirty);
  ASSERT_EQ(update.frame_patches.size(), 1u);
  EXPECT_TRUE(update.frame_patches[0].ops.empty());
  EXPECT_EQ(stream.recent_patches.size(), 1u);
  EXPECT_EQ(stream.viewers["v"].next_screen_seq, 3u);
}

TEST_F(IncrementalPublish, ARepaintResendsUnchangedMultiRunRowsUnlessTheTrustedSetSkipsThem) {
  // Rows 1 to 28 change except the multi-run rows 5 and 6; rows 0 and 29 stay.
  const auto lines = [](const std::string& tag) {
    std::vector<std::string> out;
    for (int i = 0; i < 30; ++i) out.push_back(tag + std::to_string(i));
    out.front() = "top";
    out.back() = "bottom";
    return out;
  };
  for (const bool with_set : {false, true}) {
    SCOPED_TRACE(with_set);
    stream = {};
    start(lines("old "), TerminalBufferKind::alt);
    GridScreenView v = view(lines("new "));
    v.buffer_kind = TerminalBufferKind::alt;
    const RenderedRow multi{{text_run("ab"), run("cd", 2, bold())}, false};
    for (const std::size_t r : {5u, 6u}) {
      grid[r] = multi;
      stream.baseline->frame_rows[r] = FrameRow{std::make_shared<const RenderedRow>(multi), false};
      stream.baseline->row_digests[r] = rendered_row_digest(multi);
    }
    RowBitSet dirty = RowBitSet::for_rows(30);
    for (std::size_t r = 1; r <= 28; ++r) {
      if (r != 5 && r != 6) dirty.set(r);
    }
    const PatchStreamUpdate update = publish(v, with_set ? &dirty : nullptr);
    ASSERT_EQ(update.frame_patches.size(), 1u);
    std::size_t row_ops = 0;
    bool multi_resent = false;
    for (const FrameOp& op : update.frame_patches[0].ops) {
      if (const auto* r = std::get_if<frame_op::ReplaceRow>(&op)) {
        ++row_ops;
        multi_resent = multi_resent || r->row == 5 || r->row == 6;
      }
      if (std::holds_alternative<frame_op::ReplaceCells>(op)) ++row_ops;
    }
    EXPECT_EQ(multi_resent, !with_set);
    EXPECT_EQ(row_ops, with_set ? 26u : 28u);
  }
}

TEST_F(IncrementalPublish, ABaselineInSynchronizedOutputGetsItTurnedOff) {
  start({"a"});
  stream.baseline->modes.synchronized_output_mode = true;
  const PatchStreamUpdate update = publish(view({"a"}));
  ASSERT_EQ(update.frame_patches.size(), 1u);
  ASSERT_EQ(update.frame_patches[0].ops.size(), 1u);
  const auto* modes = std::get_if<frame_op::SetModes>(&update.frame_patches[0].ops[0]);
  ASSERT_NE(modes, nullptr);
  EXPECT_FALSE(modes->modes.synchronized_output_mode);
}

TEST_F(IncrementalPublish, TheHistoryChangeIsRecordedAgainstTheStep) {
  start({"a"});
  TerminalHistoryChange change;
  change.kind = HistoryChangeKind::append_omitted;
  change.start_line_id = 1;
  change.end_line_id = 3;
  GridScreenView v = view({"b"});
  v.history_anchor_line_id = 4;
  auto update = publish_screen_state_incremental(stream, v, change, nullptr);
  ASSERT_TRUE(update.has_value());
  ASSERT_EQ(update->history_deltas.size(), 1u);
  EXPECT_EQ(update->history_deltas[0].from_screen_seq, 1u);
  EXPECT_EQ(update->history_deltas[0].to_screen_seq, 2u);
  EXPECT_EQ(describe_ops({update->frame_patches[0].ops.back()}),
            R"({"type":"setHistoryAnchor","history_anchor_line_id":4})");
}

TEST(ShiftRowsInRegion, ADeleteBeyondTheRowsIsClampedAndFilledWithBlankRows) {
  std::vector<FrameRow> rows;
  std::vector<std::uint64_t> fps;
  for (int i = 0; i < 6; ++i) {
    rows.push_back(text_row("r" + std::to_string(i)));
    fps.push_back(row_digest(rows.back()));
  }
  const SharedRenderedRow moved = rows[5].row;
  shift_rows_in_region(rows, fps, 2, 9, 3, 0);
  std::vector<std::string> texts;
  for (const FrameRow& r : rows) texts.push_back(row_text(r));
  EXPECT_EQ(texts, (std::vector<std::string>{"r0", "r1", "r5", "", "", ""}));
  EXPECT_EQ(rows[2].row, moved);
  const std::uint64_t blank = row_digest(FrameRow{std::make_shared<const RenderedRow>(), false});
  EXPECT_EQ(fps[2], row_digest(text_row("r5")));
  EXPECT_EQ(fps[3], blank);
  EXPECT_EQ(fps[5], blank);
}

TEST(ShiftRowsInRegion, InsertPushesRowsDownInsideTheRegion) {
  std::vector<FrameRow> rows;
  std::vector<std::uint64_t> fps;
  for (int i = 0; i < 5; ++i) {
    rows.push_back(text_row("r" + std::to_string(i)));
    fps.push_back(row_digest(rows.back()));
  }
  shift_rows_in_region(rows, fps, 1, 3, 0, 1);
  std::vector<std::string> texts;
  for (const FrameRow& r : rows) texts.push_back(row_text(r));
  EXPECT_EQ(texts, (std::vector<std::string>{"r0", "", "r1", "r2", "r4"}));
}

// The fast path and the general diff must leave the same baseline rows for any edit.
TEST_F(IncrementalPublish, AppliedOperationsRebuildTheScreenForATableOfEdits) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"a", "b", "c", "d", "e"}, {"b", "c", "d", "e", "f"}},
      {{"a", "b", "c", "d", "e"}, {"z", "a", "b", "c", "d"}},
      {{"a", "b", "c", "d", "e"}, {"a", "d", "e", "x", "y"}},
      {{"hello world", "", "x"}, {"hello there", "", "x"}},
      {{"a", "b", "c"}, {"", "", ""}},
      {{"", "", ""}, {"p", "q", "r"}},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before.front() + " -> " + after.front());
    stream = {};
    start(before);
    publish(view(after));
    EXPECT_EQ(baseline_texts(), after);
    for (std::size_t r = 0; r < after.size(); ++r) {
      EXPECT_TRUE(frame_row_matches_grid_row(stream.baseline->frame_rows[r], grid[r]));
    }
  }
}

}  // namespace
}  // namespace plax::terminal
