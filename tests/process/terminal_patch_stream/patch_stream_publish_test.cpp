#include "process/terminal_patch_stream/patch_stream_publish.hpp"

#include <gtest/gtest.h>

#include "process/terminal_patch_stream/row_fixture.hpp"
#include "process/terminal_patch_stream/viewer_catch_up.hpp"

namespace plax::terminal {
namespace {

using namespace testing;

// A four-row picture of run 1, generation 0, whose first row reads `text`.
TerminalScreenState picture(std::uint64_t seq, std::string text = "$") {
  TerminalScreenState s = screen_of({std::move(text), "", "", ""});
  s.run_epoch = 1;
  s.screen_sequence = seq;
  return s;
}

class PatchStreamPublish : public ::testing::Test {
 protected:
  PatchStreamUpdate publish(TerminalScreenState s, bool force = false,
                            TerminalHistoryChange change = {}) {
    return publish_screen_state(stream, std::move(s), force, std::move(change));
  }

  TerminalPatchStream stream = [] {
    TerminalPatchStream s;
    s.terminal_id = "7";
    return s;
  }();
};

TEST_F(PatchStreamPublish, FirstPictureResyncsEverySyncedViewer) {
  set_viewer_cursor(stream, "a", 3);
  set_viewer_cursor(stream, "b", std::nullopt);
  const PatchStreamUpdate update = publish(picture(1));
  EXPECT_EQ(update.published_run_epoch, 1u);
  EXPECT_EQ(update.published_screen_seq, 1u);
  EXPECT_TRUE(update.frame_patches.empty());
  EXPECT_EQ(update.resync, std::vector<std::string>{"a"});
  EXPECT_FALSE(stream.viewers["a"].synced());
}

TEST_F(PatchStreamPublish, TheSamePictureTwiceYieldsNothing) {
  publish(picture(1));
  publish(picture(2, "$ ls"));
  const std::size_t recorded = stream.recent_patches.size();
  TerminalScreenState retitled = picture(2, "$ ls");
  retitled.title = "new title";
  EXPECT_TRUE(publish(retitled).empty());
  EXPECT_EQ(stream.recent_patches.size(), recorded);
}

TEST_F(PatchStreamPublish, ResetOrDiffByScreenSequenceSizeAndForce) {
  struct Case {
    const char* name;
    TerminalScreenState next;
    bool buffered;
    bool force;
    bool reset;
  };
  TerminalScreenState resized = picture(6, "x");
  resized.cols = 100;
  TerminalScreenState other_run = picture(6, "x");
  other_run.run_epoch = 2;
  TerminalScreenState other_generation = picture(6, "x");
  other_generation.history_generation = 4;
  const std::vector<Case> cases = {
      {"the next seq diffs", picture(6, "x"), false, false, false},
      {"a skipped seq resets", picture(7, "x"), false, false, true},
      {"the same seq with new content resets", picture(5, "x"), false, false, true},
      {"a skipped seq after a held picture diffs", picture(9, "x"), true, false, false},
      {"an older seq after a held picture resets", picture(4, "x"), true, false, true},
      {"a resize resets", resized, false, false, true},
      {"another run resets", other_run, false, false, true},
      {"another history generation alone diffs", other_generation, false, false, false},
      {"forcing resets even an unchanged picture", picture(5), false, true, true},
  };
  for (const Case& c : cases) {
    stream = TerminalPatchStream{};
    stream.terminal_id = "7";
    publish(picture(5));
    if (c.buffered) stream.buffered_screen = picture(8, "held");
    const PatchStreamUpdate update = publish(c.next, c.force);
    EXPECT_EQ(update.published_screen_seq, c.next.screen_sequence) << c.name;
    EXPECT_EQ(stream.recent_patches.size(), c.reset ? 0u : 1u) << c.name;
    if (!c.reset) {
      EXPECT_EQ(stream.recent_patches.back().from_screen_seq, 5u) << c.name;
    }
  }
}

TEST_F(PatchStreamPublish, ForceResetFlagResetsAndIsCleared) {
  publish(picture(1));
  stream.force_reset_on_next_publish = true;
  publish(picture(2, "x"));
  EXPECT_TRUE(stream.recent_patches.empty());
  EXPECT_FALSE(stream.force_reset_on_next_publish);
  publish(picture(3, "y"));
  EXPECT_EQ(stream.recent_patches.size(), 1u);
}

TEST_F(PatchStreamPublish, ANewTitleWithTheNextSeqIsAPatchWithoutOperations) {
  set_viewer_cursor(stream, "v", std::nullopt);
  publish(picture(1));
  set_viewer_cursor(stream, "v", 2);
  TerminalScreenState retitled = picture(2);
  retitled.title = "build";
  const PatchStreamUpdate update = publish(retitled);
  ASSERT_EQ(update.frame_patches.size(), 1u);
  EXPECT_TRUE(update.frame_patches[0].ops.empty());
  EXPECT_EQ(update.frame_patches[0].from_screen_seq, 1u);
  EXPECT_EQ(update.frame_patches[0].to_screen_seq, 2u);
  EXPECT_EQ(stream.viewers["v"].next_screen_seq, 3u);
}

TEST_F(PatchStreamPublish, NonRowChangesFollowTheRowOperationsInOrder) {
  publish(picture(1));
  TerminalScreenState next = picture(2, "$ x");
  next.cursor = CursorState{0, 3, true, CursorShape::bar};
  next.modes.bracketed_paste = true;
  next.buffer_kind = TerminalBufferKind::alt;
  next.viewport.scroll_region_bottom = 2;
  next.history_anchor_line_id = 10;
  publish(next);
  const std::vector<FrameOp>& ops = stream.recent_patches.back().ops;
  ASSERT_EQ(ops.size(), 6u);
  EXPECT_TRUE(std::holds_alternative<frame_op::ReplaceRow>(ops[0]));
  EXPECT_TRUE(std::holds_alternative<frame_op::SetCursor>(ops[1]));
  EXPECT_TRUE(std::holds_alternative<frame_op::SetModes>(ops[2]));
  EXPECT_TRUE(std::holds_alternative<frame_op::SetBufferKind>(ops[3]));
  EXPECT_TRUE(std::holds_alternative<frame_op::SetViewportState>(ops[4]));
  EXPECT_TRUE(std::holds_alternative<frame_op::SetHistoryAnchor>(ops[5]));
}

TEST_F(PatchStreamPublish, RingsKeepTheNewest256) {
  publish(picture(1));
  for (std::uint64_t seq = 2; seq <= 301; ++seq) {
    publish(picture(seq, std::to_string(seq)));
  }
  ASSERT_EQ(stream.recent_patches.size(), 256u);
  EXPECT_EQ(stream.recent_patches.front().from_screen_seq, 45u);
  EXPECT_EQ(stream.recent_patches.back().to_screen_seq, 301u);
  EXPECT_EQ(stream.recent_history_deltas.size(), 256u);
}

TEST_F(PatchStreamPublish, OutputBatchMovesTheFrontierOnlyForThePublishedBaseline) {
  auto lock = create_terminal_patch_stream("7");
  ASSERT_TRUE(publish_output_batch(*lock, picture(1), {}));
  EXPECT_FALSE((*lock->lock())->viewer_frontier);
  ASSERT_TRUE(publish_output_batch(*lock, picture(1), {}));
  EXPECT_EQ((*lock->lock())->viewer_frontier, (ViewerFrontier{1, 0, 1}));
  ASSERT_TRUE(publish_output_batch(*lock, picture(2, "x"), {}));
  EXPECT_EQ((*lock->lock())->viewer_frontier, (ViewerFrontier{1, 0, 1}));
}

}  // namespace
}  // namespace plax::terminal
