#include <gtest/gtest.h>

#include "process/terminal_patch_stream/row_fixture.hpp"
#include "process/terminal_patch_stream/terminal_stream_publication.hpp"

namespace plax::terminal {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);

TerminalScreenState picture(std::uint64_t seq, std::string text, bool sync) {
  TerminalScreenState s = screen_of({std::move(text), ""});
  s.run_epoch = 1;
  s.screen_sequence = seq;
  s.modes.synchronized_output_mode = sync;
  return s;
}

TerminalHistoryChange append(std::uint64_t first, std::uint64_t last) {
  TerminalHistoryChange c;
  c.kind = HistoryChangeKind::append_omitted;
  c.start_line_id = first;
  c.end_line_id = last;
  return c;
}

TEST(SyncOutputBoundary, AnOpenBlockHoldsPicturesBackUntilItCloses) {
  TerminalPatchStream stream;
  stream.terminal_id = "7";
  force_finalize_detached_sync_output(stream, picture(1, "$", false), false, {}, t0);
  set_viewer_cursor(stream, "v", 2);

  EXPECT_TRUE(
      force_finalize_detached_sync_output(stream, picture(2, "ha", true), false, append(1, 1), t0)
          .empty());
  EXPECT_TRUE(force_finalize_detached_sync_output(stream, picture(3, "half", true), false,
                                                  append(2, 2), t0 + milliseconds(5))
                  .empty());
  ASSERT_TRUE(stream.buffered_screen.has_value());
  EXPECT_EQ(stream.synchronized_output_began, t0);
  EXPECT_EQ(stream.recent_history_deltas.size(), 2u);

  const PatchStreamUpdate update =
      force_finalize_detached_sync_output(stream, picture(4, "whole", false), false, {}, t0);
  ASSERT_EQ(update.frame_patches.size(), 1u);
  EXPECT_EQ(update.frame_patches[0].from_screen_seq, 1u);
  EXPECT_EQ(update.frame_patches[0].to_screen_seq, 4u);
  // The lines of the held steps reach the viewer in order.
  ASSERT_EQ(update.history_deltas.size(), 2u);
  EXPECT_EQ(update.history_deltas[0].start_line_id, 1u);
  EXPECT_EQ(update.history_deltas[1].end_line_id, 2u);
  EXPECT_FALSE(stream.buffered_screen.has_value());
  EXPECT_FALSE(stream.synchronized_output_began.has_value());
}

TEST(SyncOutputBoundary, NobodyWatchingForTwoSecondsFinalisesTheBlock) {
  for (const auto& [waited, finalised] : std::vector<std::pair<milliseconds, bool>>{
           {milliseconds(1999), false}, {milliseconds(2000), true}}) {
    SCOPED_TRACE(waited.count());
    TerminalPatchStream stream;
    stream.terminal_id = "7";
    force_finalize_detached_sync_output(stream, picture(1, "$", false), false, {}, t0);
    stream.detached_buffering_began = t0;
    ::testing::internal::CaptureStderr();
    force_finalize_detached_sync_output(stream, picture(2, "half", true), false, {}, t0 + waited);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stream.baseline->screen_sequence, finalised ? 2u : 1u);
    EXPECT_EQ(stream.buffered_screen.has_value(), !finalised);
    EXPECT_EQ(log.find("[terminal-detached-sync-output-force-finalized] terminal_id=7") !=
                  std::string::npos,
              finalised)
        << log;
    if (finalised) {
      EXPECT_FALSE(stream.baseline->modes.synchronized_output_mode);
    }
  }
}

TEST(SyncOutputBoundary, APendingSnapshotForcesThePublication) {
  TerminalPatchStream stream;
  stream.terminal_id = "7";
  force_finalize_detached_sync_output(stream, picture(1, "$", false), false, {}, t0);
  set_viewer_cursor(stream, "v", 2);
  stream.force_snapshot_pending = true;
  const PatchStreamUpdate update =
      force_finalize_detached_sync_output(stream, picture(2, "$ ls", false), false, {}, t0);
  EXPECT_TRUE(update.frame_patches.empty());
  EXPECT_EQ(update.resync, std::vector<std::string>{"v"});
  EXPECT_FALSE(stream.force_snapshot_pending);
}

}  // namespace
}  // namespace plax::terminal
