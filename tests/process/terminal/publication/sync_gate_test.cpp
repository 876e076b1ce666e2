#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "process/terminal/publication/patch_stream.hpp"
#include "process/terminal/publication/sync_output_gate.hpp"

namespace plax::terminal {
namespace {

using namespace std::chrono_literals;

struct FrameShape {
  std::uint64_t seq = 1;
  bool sync = false;
  std::string top = "";
  std::uint64_t run_epoch = 1;
  std::uint64_t generation = 0;
  std::uint16_t rows = 2;
};

TerminalDocumentHeader frame(const FrameShape& shape) {
  TerminalDocumentHeader h;
  h.terminal_id = "7";
  h.run_epoch = shape.run_epoch;
  h.history_generation = shape.generation;
  h.screen_sequence = shape.seq;
  h.cols = 10;
  h.rows = shape.rows;
  for (std::uint16_t r = 0; r < shape.rows; ++r) {
    RenderedRow row;
    if (r == 0 && !shape.top.empty()) {
      row.runs.push_back(LineRun{shape.top, {}, {}, static_cast<std::uint16_t>(shape.top.size())});
    }
    h.frame_rows.push_back(share_rendered_row(row));
  }
  h.viewport.scroll_region_bottom = shape.rows - 1;
  h.modes.synchronized_output_mode = shape.sync;
  return h;
}

HistoryDelta lines_delta(std::uint64_t first, std::uint64_t last) {
  HistoryDelta d;
  d.kind = HistoryDeltaKind::lines;
  d.start_line_id = first;
  d.end_line_id = last;
  d.history_anchor_line_id = last + 1;
  for (std::uint64_t id = first; id <= last; ++id) {
    d.lines.push_back(TerminalRenderLine{id, false, std::make_shared<const RenderedRow>()});
  }
  return d;
}

class SyncGateTest : public ::testing::Test {
 protected:
  TerminalPatchStreamState stream;
  const StreamInstant t0 = StreamInstant{} + std::chrono::hours(1);

  TerminalPatchOutcome submit(const FrameShape& shape, StreamInstant at,
                              std::optional<HistoryDelta> delta = std::nullopt,
                              bool force = false) {
    return submit_frame_to_patch_stream(stream, frame(shape), force, std::move(delta), at);
  }
  void start_with_viewer() {
    EXPECT_TRUE(submit({.seq = 1, .top = "base"}, t0).empty());
    attach_viewer(stream, "v1");
  }
};

TEST_F(SyncGateTest, FirstFrameBecomesTheBase) {
  EXPECT_TRUE(submit({.seq = 1, .top = "hello"}, t0).empty());
  ASSERT_TRUE(stream.base_frame.has_value());
  EXPECT_EQ(stream.base_frame->screen_sequence, 1U);
  EXPECT_EQ(stream.base_frame->row_digests.size(), 2U);
  EXPECT_FALSE(stream.held_header.has_value());
}

TEST_F(SyncGateTest, FirstFrameInsideABlockInstallsABlankBaseAndIsHeld) {
  EXPECT_TRUE(submit({.seq = 1, .sync = true, .top = "half", .rows = 3}, t0).empty());
  ASSERT_TRUE(stream.base_frame.has_value());
  EXPECT_EQ(stream.base_frame->frame_rows.size(), 3U);
  EXPECT_TRUE(stream.base_frame->frame_rows[0].row->runs.empty());
  EXPECT_EQ(stream.base_frame->viewport.scroll_region_bottom, 2U);
  ASSERT_TRUE(stream.held_header.has_value());
  EXPECT_EQ(stream.held_since, t0);

  TerminalDocumentHeader none = blank_frame_for_header(frame({.rows = 0}));
  EXPECT_TRUE(none.frame_rows.empty());
  EXPECT_EQ(none.viewport.scroll_region_bottom, 0U);
}

TEST_F(SyncGateTest, RecordedKeyPassesAtOnce) {
  start_with_viewer();
  stream.recorded_frame_key = FrameKey{1, 0, 2};
  TerminalPatchOutcome out = submit({.seq = 2, .sync = true, .top = "done"}, t0);
  ASSERT_EQ(out.patches.size(), 1U);
  EXPECT_FALSE(stream.base_frame->synchronized_output());
  EXPECT_FALSE(stream.held_header.has_value());
}

TEST_F(SyncGateTest, FramesInsideABlockAreHeldAndTheirDeltasRetained) {
  start_with_viewer();
  EXPECT_TRUE(submit({.seq = 2, .sync = true, .top = "a"}, t0, lines_delta(1, 1)).empty());
  EXPECT_TRUE(submit({.seq = 3, .sync = true, .top = "ab"}, t0 + 1s, lines_delta(2, 3)).empty());
  EXPECT_EQ(stream.retained_changes.size(), 2U);
  EXPECT_EQ(stream.held_header->screen_sequence, 3U);
  EXPECT_EQ(stream.held_since, t0 + 1s);

  // The block ends: one patch from the base, and every line held back with it.
  TerminalPatchOutcome out = submit({.seq = 4, .top = "abc"}, t0 + 1s);
  ASSERT_EQ(out.patches.size(), 1U);
  EXPECT_EQ(out.patches[0].from_screen_seq, 1U);
  EXPECT_EQ(out.patches[0].to_screen_seq, 4U);
  ASSERT_EQ(out.history_deltas.size(), 1U);
  EXPECT_EQ(out.history_deltas[0].start_line_id, 1U);
  EXPECT_EQ(out.history_deltas[0].end_line_id, 3U);
  EXPECT_EQ(out.history_deltas[0].lines.size(), 3U);
  EXPECT_FALSE(stream.held_header.has_value());
}

TEST_F(SyncGateTest, StalledBlockIsReleasedOnlyWhenNothingChanged) {
  start_with_viewer();
  submit({.seq = 2, .sync = true, .top = "a"}, t0);
  // Two seconds later with a newer frame: still held, the clock starts again.
  EXPECT_TRUE(submit({.seq = 3, .sync = true, .top = "ab"}, t0 + 2s).empty());
  EXPECT_EQ(stream.held_since, t0 + 2s);
  // Two more seconds and the same sequence: the block has stalled.
  TerminalPatchOutcome out = submit({.seq = 3, .sync = true, .top = "ab"}, t0 + 4s);
  ASSERT_EQ(out.patches.size(), 1U);
  EXPECT_EQ(out.patches[0].to_screen_seq, 3U);
  EXPECT_FALSE(stream.held_header.has_value());
}

TEST_F(SyncGateTest, NobodyWatchingForTwoSecondsFinalisesTheBlock) {
  submit({.seq = 1, .top = "base"}, t0);
  stream.detached_since = t0;
  stream.missed_while_detached = true;
  EXPECT_TRUE(submit({.seq = 2, .sync = true}, t0 + 1900ms).empty());

  ::testing::internal::CaptureStderr();
  submit({.seq = 3, .sync = true, .top = "x"}, t0 + 2500ms);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[terminal-detached-sync-output-force-finalized] terminal_id=7 run_epoch=1 "
                     "history_generation=0 screen_seq=3 history_anchor_line_id=None "
                     "detached_buffered_ms=Some(2500) force_snapshot=false"),
            std::string::npos)
      << log;
  EXPECT_EQ(stream.base_frame->screen_sequence, 3U);
  EXPECT_FALSE(stream.held_header.has_value());
  EXPECT_FALSE(stream.detached_since.has_value());
}

TEST_F(SyncGateTest, BlockAcrossARunChangeResetsViewersToBlank) {
  start_with_viewer();
  submit({.seq = 2, .sync = true, .top = "a"}, t0, lines_delta(1, 1));
  stream.queued_deliveries.push_back(FramePatch{});
  TerminalPatchOutcome out = submit({.seq = 1, .sync = true, .top = "new", .run_epoch = 2}, t0);
  ASSERT_EQ(out.resets.size(), 1U);
  EXPECT_EQ(out.resets[0].attach_id, "v1");
  EXPECT_EQ(out.resets[0].run_epoch, 2U);
  EXPECT_TRUE(out.patches.empty());
  EXPECT_TRUE(stream.queued_deliveries.empty());
  EXPECT_TRUE(stream.retained_changes.empty());
  EXPECT_EQ(stream.base_frame->run_epoch, 2U);
  EXPECT_TRUE(stream.base_frame->frame_rows[0].row->runs.empty());
  EXPECT_FALSE(stream.viewers.at("v1").synced);
}

TEST_F(SyncGateTest, ForcedOrResizedFramesGoOutAsSnapshots) {
  start_with_viewer();
  TerminalPatchOutcome out = submit({.seq = 2, .top = "x"}, t0, std::nullopt, true);
  ASSERT_EQ(out.snapshots.size(), 1U);
  EXPECT_EQ(out.snapshots[0].frame->screen_sequence, 2U);
  out = submit({.seq = 3, .top = "x", .rows = 5}, t0);
  ASSERT_EQ(out.snapshots.size(), 1U);
  EXPECT_TRUE(out.patches.empty());
}

TEST(HistoryDeltaMergeTest, ContiguousLinesJoinOtherwiseOnlyTheRangeRemains) {
  auto joined = merge_history_deltas(lines_delta(10, 12), lines_delta(13, 14));
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->kind, HistoryDeltaKind::lines);
  EXPECT_EQ(joined->lines.size(), 5U);
  EXPECT_EQ(joined->start_line_id, 10U);
  EXPECT_EQ(joined->end_line_id, 14U);

  auto gap = merge_history_deltas(lines_delta(10, 12), lines_delta(20, 21));
  EXPECT_EQ(gap->kind, HistoryDeltaKind::omitted);
  EXPECT_EQ(gap->start_line_id, 10U);
  EXPECT_EQ(gap->end_line_id, 21U);
  EXPECT_TRUE(gap->lines.empty());

  HistoryDelta newer = lines_delta(1, 1);
  newer.history_generation = 3;
  EXPECT_EQ(merge_history_deltas(lines_delta(10, 12), newer)->history_generation, 3U);
}

}  // namespace
}  // namespace plax::terminal
