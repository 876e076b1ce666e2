#include "process/terminal_patch_stream/stream_finalisation.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "process/terminal/grid/render_cache.hpp"
#include "process/terminal/terminal_output_feed.hpp"
#include "process/terminal_patch_stream/exit_finalizer.hpp"
#include "process/terminal_patch_stream/patch_stream_publish.hpp"
#include "process/terminal_patch_stream/row_fixture.hpp"
#include "process/terminal_patch_stream/terminal_stream_fixture.hpp"
#include "process/terminal_patch_stream/terminal_stream_publication.hpp"

namespace plax::terminal {
namespace {

using testing::TerminalStreamFixture;

template <class Op>
const Op* find_op(const PatchStreamUpdate& update) {
  for (const FramePatch& patch : update.frame_patches) {
    for (const FrameOp& op : patch.ops) {
      if (const auto* found = std::get_if<Op>(&op)) return found;
    }
  }
  return nullptr;
}

TEST_F(TerminalStreamFixture, OutputReachesAFollowingViewerAsPatchesAndHistoryDeltas) {
  start_with_viewer();
  feed("ls");
  PatchStreamUpdate update = publish_terminal_changes(parts);
  ASSERT_EQ(update.frame_patches.size(), 1u);
  EXPECT_EQ(update.frame_patches[0].attach_id, "v");
  EXPECT_EQ(update.frame_patches[0].terminal_id, "7");

  feed("\r\na\r\nb\r\nc\r\nd");
  update = publish_terminal_changes(parts);
  ASSERT_EQ(update.history_deltas.size(), 1u);
  const TerminalHistoryDelta& delta = update.history_deltas[0];
  EXPECT_EQ(delta.start_line_id, 1u);
  EXPECT_EQ(delta.end_line_id, 1u);
  // The anchor the delta and the frame patch carry is one past the newest line.
  EXPECT_EQ(delta.history_anchor_line_id, 2u);
  const auto* anchor = find_op<frame_op::SetHistoryAnchor>(update);
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(anchor->history_anchor_line_id, 2u);
  with_stream([](TerminalPatchStream& s) { EXPECT_EQ(s.baseline->history_anchor_line_id, 2u); });
}

TEST_F(TerminalStreamFixture, AProgramThatExitsOnTheAlternateScreenLeavesViewersAtAPrompt) {
  start_with_viewer();
  // Full-screen program: alternate screen, hidden cursor, mouse reporting, bracketed paste.
  feed("\x1b[?1049h\x1b[?25l\x1b[?1000h\x1b[?2004hTOP");
  publish_terminal_changes(parts);
  with_stream(
      [](TerminalPatchStream& s) { EXPECT_EQ(s.baseline->buffer_kind, TerminalBufferKind::alt); });

  const PatchStreamUpdate update =
      finalize_terminal_patch_stream_for_exit(parts, nlohmann::ordered_json{{"exitCode", 0}});
  const auto* buffer = find_op<frame_op::SetBufferKind>(update);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->buffer_kind, TerminalBufferKind::main);
  const auto* modes = find_op<frame_op::SetModes>(update);
  ASSERT_NE(modes, nullptr);
  EXPECT_TRUE(modes->modes.cursor_visible);
  EXPECT_EQ(modes->modes.mouse_protocol_mode, MouseMode::none);
  EXPECT_FALSE(modes->modes.bracketed_paste);
  with_stream([](TerminalPatchStream& s) {
    EXPECT_EQ(s.baseline->buffer_kind, TerminalBufferKind::main);
    EXPECT_TRUE(s.baseline->cursor.visible);
  });
}

TEST_F(TerminalStreamFixture, AnExitWithNothingToResetPublishesOnlyOnce) {
  start_with_viewer();
  feed("done");
  const PatchStreamUpdate update = finalize_terminal_patch_stream_for_exit(parts, {});
  ASSERT_EQ(update.frame_patches.size(), 1u);
  with_stream([](TerminalPatchStream& s) { EXPECT_EQ(s.recent_patches.size(), 1u); });
  EXPECT_TRUE(finalize_terminal_patch_stream_for_exit(parts, {}).empty());
}

TEST_F(TerminalStreamFixture, FinalisationPromotesAHeldPictureAndResyncsViewers) {
  start_with_viewer();
  // An open synchronized-output block holds the picture back.
  feed("\x1b[?2026hhalf");
  EXPECT_TRUE(publish_terminal_changes(parts).frame_patches.empty());
  with_stream([](TerminalPatchStream& s) { ASSERT_TRUE(s.buffered_screen.has_value()); });

  const PatchStreamUpdate update = finalize_terminal_patch_stream_for_exit(parts, {});
  EXPECT_EQ(update.resync, std::vector<std::string>{"v"});
  with_stream([](TerminalPatchStream& s) {
    EXPECT_FALSE(s.buffered_screen.has_value());
    EXPECT_FALSE(s.baseline->modes.synchronized_output_mode);
    EXPECT_FALSE(s.viewers["v"].synced());
    // The rings start over at the promoted picture: only the mode reset's step follows it.
    ASSERT_EQ(s.recent_patches.size(), 1u);
    EXPECT_EQ(s.recent_patches[0].to_screen_seq, s.baseline->screen_sequence);
  });
}

TEST_F(TerminalStreamFixture, AnAbortInsideTheTerminalIsLoggedAndGoesOn) {
  start_with_viewer();
  feed("x");
  // A render cache already taken breaks the grid's invariants when publication renders.
  std::optional<CacheCell<RenderCache>::Taken> taken;
  {
    auto out = parts.output->lock();
    taken.emplace((*out)->grid.active().render_cache.take());
  }
  ::testing::internal::CaptureStderr();
  EXPECT_ANY_THROW(finalize_terminal_patch_stream_for_exit(parts, {{"reason", "test"}}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[terminal-panic-diagnostics] "), std::string::npos) << log;
  EXPECT_NE(log.find(R"("stage":"finalize_terminal_patch_stream_for_exit")"), std::string::npos);
  EXPECT_NE(log.find(R"("stageExtra":{"reason":"test"})"), std::string::npos);
}

TEST_F(TerminalStreamFixture, WithoutViewersTheHistoryFollowsAndPicturesWaitTwoSeconds) {
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  feed("$ ");
  publish_terminal_changes(parts, t0);
  const auto baseline_seq = [&] {
    return with_stream([](TerminalPatchStream& s) { return s.baseline->screen_sequence; });
  };
  const std::uint64_t first = baseline_seq();

  feed("\r\na\r\nb\r\nc\r\nd\r\ne");
  EXPECT_TRUE(publish_terminal_changes(parts, t0 + std::chrono::milliseconds(500)).empty());
  EXPECT_EQ(baseline_seq(), first);
  {
    auto h = parts.history->lock();
    EXPECT_EQ((*h)->retained_count(), 2u);
  }
  with_stream([&](TerminalPatchStream& s) {
    EXPECT_TRUE(s.force_snapshot_pending);
    EXPECT_EQ(s.detached_buffering_began, t0 + std::chrono::milliseconds(500));
  });

  feed("f");
  EXPECT_TRUE(publish_terminal_changes(parts, t0 + std::chrono::milliseconds(2400)).empty());
  EXPECT_EQ(baseline_seq(), first);
  publish_terminal_changes(parts, t0 + std::chrono::milliseconds(2500));
  EXPECT_GT(baseline_seq(), first);
  with_stream([](TerminalPatchStream& s) { EXPECT_FALSE(s.force_snapshot_pending); });
}

TEST(MergePatchStreamUpdates, KeepsTheFirstPictureWhenTheSecondPublishedNone) {
  PatchStreamUpdate first;
  first.published_run_epoch = 3;
  first.published_screen_seq = 10;
  first.frame_patches.push_back(FramePatch{.attach_id = "a"});
  PatchStreamUpdate second;
  second.frame_patches.push_back(FramePatch{.attach_id = "b"});
  second.resync.push_back("c");
  merge_patch_stream_updates(first, std::move(second));
  EXPECT_EQ(first.published_run_epoch, 3u);
  EXPECT_EQ(first.published_screen_seq, 10u);
  ASSERT_EQ(first.frame_patches.size(), 2u);
  EXPECT_EQ(first.frame_patches[0].attach_id, "a");
  EXPECT_EQ(first.frame_patches[1].attach_id, "b");
  EXPECT_EQ(first.resync, std::vector<std::string>{"c"});

  PatchStreamUpdate third;
  third.published_run_epoch = 4;
  third.published_screen_seq = 1;
  merge_patch_stream_updates(first, std::move(third));
  EXPECT_EQ(first.published_run_epoch, 4u);
  EXPECT_EQ(first.published_screen_seq, 1u);
}

TEST_F(TerminalStreamFixture, TheInstancesExitFinalizerDeliversAndSumsUpTheFinalUpdate) {
  start_with_viewer();
  feed("\x1b[?1049hFULL");
  publish_terminal_changes(parts);
  std::vector<PatchStreamUpdate> delivered;
  PatchStreamExitFinalizer finalizer(
      parts, [&](PatchStreamUpdate u) { delivered.push_back(std::move(u)); });
  const ExitPatchFanout fanout = finalizer.finalize_for_exit({{"exitCode", 1}});
  ASSERT_EQ(delivered.size(), 1u);
  ASSERT_EQ(fanout.patch_count, delivered[0].frame_patches.size());
  ASSERT_GE(fanout.patch_count, 1u);
  EXPECT_EQ(fanout.patches[0].attach_id, "v");
  EXPECT_EQ(fanout.patches[0].op_count, delivered[0].frame_patches[0].ops.size());
  EXPECT_EQ(fanout.invalidated_attach_ids, delivered[0].resync);

  // A second exit finds nothing left to publish and delivers nothing.
  EXPECT_EQ(finalizer.finalize_for_exit({}).patch_count, 0u);
  EXPECT_EQ(delivered.size(), 1u);
}

}  // namespace
}  // namespace plax::terminal
