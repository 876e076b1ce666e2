#include "process/terminal_patch_stream/viewer_catch_up.hpp"
#include "process/terminal_patch_stream/history_rebase.hpp"

#include <gtest/gtest.h>

#include "process/terminal/publication/terminal_document.hpp"
#include "process/terminal_patch_stream/patch_stream_publish.hpp"
#include "process/terminal_patch_stream/row_fixture.hpp"

namespace plax::terminal {
namespace {

using namespace testing;

// A history of the terminal model with `count` more lines "h<id>".
void push_lines(TerminalHistory& history, int count) {
  for (int i = 0; i < count; ++i) {
    history.push_history_line(
        PendingHistoryLine{PendingHistoryLine::Plain{"h" + std::to_string(i), false}});
  }
}

// Published pictures with their history changes, as the terminal model hands them over.
class ViewerCatchUp : public ::testing::Test {
 protected:
  ViewerCatchUp() { stream.terminal_id = "7"; }

  // Publishes the next picture; `lines` new history lines come with it.
  PatchStreamUpdate step(int lines = 0) {
    ++seq;
    std::optional<HistoryDelta> delta;
    if (lines > 0) {
      const std::uint64_t first = history.next_line_id();
      push_lines(history, lines);
      HistoryDelta d;
      d.kind = HistoryDeltaKind::lines;
      d.history_generation = history.history_generation();
      d.history_anchor_line_id = history.history_anchor_line_id();
      HistoryPage page = read_history_tail(history, static_cast<std::uint32_t>(lines));
      d.start_line_id = first;
      d.end_line_id = *page.end_line_id;
      d.lines = std::move(page.lines);
      delta = std::move(d);
    }
    TerminalScreenState s = screen_of({"row " + std::to_string(seq), "", ""});
    s.run_epoch = 1;
    s.history_generation = history.history_generation();
    s.screen_sequence = seq;
    s.history_anchor_line_id = history.history_anchor_line_id();
    return publish_screen_state(stream, std::move(s), false, history_change_from_delta(delta));
  }

  TerminalHistory history{"7"};
  TerminalPatchStream stream;
  std::uint64_t seq = 0;
};

TEST_F(ViewerCatchUp, AViewerOneStepBehindGetsOnePatchAndOneDelta) {
  step();
  set_viewer_cursor(stream, "v", 2);
  const PatchStreamUpdate update = step(2);
  ASSERT_EQ(update.frame_patches.size(), 1u);
  EXPECT_EQ(update.frame_patches[0].attach_id, "v");
  EXPECT_EQ(update.frame_patches[0].terminal_id, "7");
  ASSERT_EQ(update.history_deltas.size(), 1u);
  EXPECT_EQ(update.history_deltas[0].lines.size(), 2u);
  EXPECT_TRUE(update.resync.empty());
  EXPECT_EQ(stream.viewers["v"].next_screen_seq, 3u);

  // Already at the current picture: nothing, still synced.
  PatchStreamUpdate none;
  deliver_to_viewers(stream, 1, 0, 2, none);
  EXPECT_TRUE(none.frame_patches.empty());
  EXPECT_TRUE(none.resync.empty());
  EXPECT_EQ(stream.viewers["v"].next_screen_seq, 3u);
}

TEST_F(ViewerCatchUp, AResumingViewerReplaysTheRingsInOrderWithContiguousHistory) {
  step();
  step(1);
  step();
  step(3);
  // The viewer holds picture 1 and resumes with the next picture.
  set_viewer_cursor(stream, "v", 2);
  const PatchStreamUpdate update = step(2);
  ASSERT_EQ(update.frame_patches.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(update.frame_patches[i].from_screen_seq, i + 1);
    EXPECT_EQ(update.frame_patches[i].to_screen_seq, i + 2);
  }
  // Pictures without new lines record an empty change, which sends no delta.
  ASSERT_EQ(update.history_deltas.size(), 3u);
  std::uint64_t next_line = 1;
  for (const TerminalHistoryDelta& d : update.history_deltas) {
    ASSERT_TRUE(d.start_line_id);
    EXPECT_EQ(*d.start_line_id, next_line);
    next_line = *d.end_line_id + 1;
  }
  EXPECT_EQ(next_line, 7u);
}

TEST_F(ViewerCatchUp, HistoryAnchorIsTheNewestLinePlusOneEverywhere) {
  step();
  set_viewer_cursor(stream, "v", 2);
  const PatchStreamUpdate update = step(3);
  ASSERT_EQ(update.history_deltas.size(), 1u);
  const TerminalHistoryDelta& delta = update.history_deltas[0];
  EXPECT_EQ(delta.end_line_id, 3u);
  EXPECT_EQ(delta.history_anchor_line_id, 4u);
  const auto& ops = update.frame_patches.at(0).ops;
  ASSERT_FALSE(ops.empty());
  const auto* anchor = std::get_if<frame_op::SetHistoryAnchor>(&ops.back());
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(anchor->history_anchor_line_id, delta.history_anchor_line_id);
  // A picture whose history did not grow keeps the anchor: no anchor operation.
  const PatchStreamUpdate quiet = step();
  for (const FrameOp& op : quiet.frame_patches.at(0).ops) {
    EXPECT_FALSE(std::holds_alternative<frame_op::SetHistoryAnchor>(op));
  }
}

TEST_F(ViewerCatchUp, AViewerBeyondTheRingsIsListedForASnapshotAndFollowsAgainAfterIt) {
  step();
  for (int i = 0; i < 300; ++i) step(1);
  // Resuming from picture 2 needs entries trimmed away long ago.
  set_viewer_cursor(stream, "behind", 3);
  set_viewer_cursor(stream, "current", seq + 1);
  PatchStreamUpdate update = step(1);
  EXPECT_EQ(update.resync, std::vector<std::string>{"behind"});
  EXPECT_FALSE(stream.viewers["behind"].synced());
  ASSERT_EQ(update.frame_patches.size(), 1u);
  EXPECT_EQ(update.frame_patches[0].attach_id, "current");

  // Within the ring a resumed viewer is caught up.
  EXPECT_TRUE(viewer_catch_up_patches(stream, "v", seq - 200, seq, 1, 0));
  EXPECT_FALSE(viewer_catch_up_patches(stream, "v", seq - 300, seq, 1, 0));
  EXPECT_FALSE(viewer_catch_up_history_deltas(stream, "v", seq - 300, seq, 1, 0));

  // After taking a snapshot of the current picture the viewer follows again.
  set_viewer_cursor(stream, "behind", seq + 1);
  update = step();
  EXPECT_EQ(update.frame_patches.size(), 2u);
  EXPECT_TRUE(update.resync.empty());
}

TEST_F(ViewerCatchUp, AnotherRunOrGenerationCannotBeBridged) {
  step();
  step(1);
  EXPECT_TRUE(viewer_catch_up_patches(stream, "v", 2, 2, 1, 0));
  EXPECT_FALSE(viewer_catch_up_patches(stream, "v", 2, 2, 2, 0));
  EXPECT_FALSE(viewer_catch_up_patches(stream, "v", 2, 2, 1, 5));
  EXPECT_FALSE(viewer_catch_up_history_deltas(stream, "v", 2, 2, 1, 5));
  // Ahead of the current picture: nothing to send, not a failure.
  EXPECT_EQ(viewer_catch_up_patches(stream, "v", 9, 2, 1, 0)->size(), 0u);
}

TEST_F(ViewerCatchUp, RebaseWithViewersResyncsThemAndOldSeqsCannotResume) {
  step();
  step(2);
  set_viewer_cursor(stream, "v", seq + 1);
  TerminalScreenState rebased = screen_of({"rebuilt", "", ""});
  rebased.run_epoch = 1;
  rebased.history_generation = 1;
  rebased.screen_sequence = seq + 1;
  rebased.modes.synchronized_output_mode = true;
  const HistoryRebaseResult result =
      invalidate_frontiers_on_history_rebase(stream, rebased, false, {});
  EXPECT_EQ(result.update.resync, std::vector<std::string>{"v"});
  EXPECT_FALSE(result.picture.modes.synchronized_output_mode);
  EXPECT_EQ(result.picture.screen_sequence, seq + 1);
  EXPECT_TRUE(stream.recent_patches.empty());
  EXPECT_FALSE(viewer_catch_up_patches(stream, "v", 2, seq + 1, 1, 1));
}

TEST_F(ViewerCatchUp, RebaseWithoutViewersLogsOnlyWhenABaselineExisted) {
  TerminalScreenState rebased = screen_of({"rebuilt"});
  rebased.screen_sequence = 1;

  ::testing::internal::CaptureStderr();
  invalidate_frontiers_on_history_rebase(stream, rebased, false, {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  step();
  step(1);
  rebased.screen_sequence = 9;
  rebased.history_anchor_line_id = 2;
  ::testing::internal::CaptureStderr();
  const HistoryRebaseResult result =
      invalidate_frontiers_on_history_rebase(stream, rebased, false, {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[terminal-patch-stream-frontier-invalidated-on-history-rebase] terminal_id=7 "
            "run_epoch=0 screen_seq=9 history_anchor_line_id=Some(2)\n");
  EXPECT_TRUE(stream.recent_patches.empty());
  EXPECT_TRUE(stream.recent_history_deltas.empty());
  ASSERT_TRUE(stream.baseline);
  EXPECT_EQ(stream.baseline->screen_sequence, 9u);
  EXPECT_EQ(result.picture.screen_sequence, 9u);
}

TEST_F(ViewerCatchUp, HistoryOfAHeldPictureWaitsForTheNextStep) {
  step();
  set_viewer_cursor(stream, "v", 2);
  // A picture held back with a later seq than the one published: the published change
  // has no step to be recorded against, so it stays pending, and a viewer that needs
  // it cannot be caught up from the rings.
  stream.buffered_screen = stream.baseline;
  stream.buffered_screen->screen_sequence = 3;
  const PatchStreamUpdate held = step(2);
  EXPECT_TRUE(held.history_deltas.empty());
  EXPECT_EQ(held.resync, std::vector<std::string>{"v"});
  ASSERT_TRUE(stream.pending_history_change);

  step(1);
  EXPECT_FALSE(stream.pending_history_change);
  ASSERT_EQ(stream.recent_history_deltas.size(), 1u);
  const TerminalHistoryChange& recorded = stream.recent_history_deltas.back().change;
  EXPECT_EQ(recorded.kind, HistoryChangeKind::append);
  EXPECT_EQ(recorded.start_line_id, 1u);
  EXPECT_EQ(recorded.end_line_id, 3u);
  EXPECT_EQ(recorded.lines.size(), 3u);
}

}  // namespace
}  // namespace plax::terminal
