#include "process/terminal_patch_stream/terminal_stream_publication.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>

#include "process/terminal/grid/dirty_rows.hpp"
#include "process/terminal/publication/terminal_document.hpp"
#include "process/terminal_patch_stream/terminal_stream_fixture.hpp"

// The grid's publication after output, end to end over a real terminal model: what reaches
// the history, what the viewers are sent, and what a poisoned lock costs.

namespace plax::terminal {
namespace {

using namespace std::chrono_literals;
using testing::TerminalStreamFixture;

class TerminalStreamPublication : public TerminalStreamFixture {
 protected:
  template <class Fn>
  decltype(auto) with_grid(Fn&& fn) {
    auto out = parts.output->lock_ignoring_poison();
    return fn(out->grid);
  }
  template <class Fn>
  decltype(auto) with_history(Fn&& fn) {
    auto h = parts.history->lock_ignoring_poison();
    return fn(*h);
  }
  std::size_t pending_grid_lines() {
    return with_grid([](TerminalGrid& g) { return g.primary.pending_lines.size(); });
  }
  std::uint64_t grid_history_lines() {
    return with_grid([](TerminalGrid& g) { return g.primary.history_len(); });
  }
};

template <class Op>
std::size_t count_ops(const PatchStreamUpdate& update) {
  std::size_t n = 0;
  for (const FramePatch& patch : update.frame_patches) {
    for (const FrameOp& op : patch.ops) n += std::holds_alternative<Op>(op) ? 1 : 0;
  }
  return n;
}

TEST_F(TerminalStreamPublication, ANewRunWithoutNewLinesRebuildsTheHistoryFromTheGrid) {
  start_with_viewer();
  feed("\r\na\r\nb\r\nc\r\nd\r\ne");
  publish_terminal_changes(parts);
  {
    auto out = parts.output->lock_ignoring_poison();
    out->run_epoch = 2;
    ++out->grid.update_count;
  }
  publish_terminal_changes(parts);
  const std::uint64_t grid_lines = grid_history_lines();
  with_history([&](TerminalHistory& h) {
    EXPECT_EQ(h.run_epoch(), 2u);
    EXPECT_EQ(h.retained_count(), grid_lines);
    EXPECT_GT(h.history_generation(), 0u);
  });
}

TEST_F(TerminalStreamPublication, AnInvalidatedUpdateIsNeverAppendedButRebuilt) {
  start_with_viewer();
  feed("\r\na\r\nb\r\nc\r\nd");
  publish_terminal_changes(parts);
  with_history([](TerminalHistory& h) { EXPECT_EQ(h.retained_count(), 1u); });
  with_grid([](TerminalGrid& g) { invalidate_grid(g.primary, GridInvalidationCause::full_reset); });
  feed("\r\ne\r\nf");
  ::testing::internal::CaptureStderr();
  publish_terminal_changes(parts);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[terminal-history-anchor-boundary-collision-prevented]"), std::string::npos)
      << log;
  // The two lines the invalidated update carried are not appended: the history is what the
  // grid's scroll-back holds, under a new generation.
  const std::uint64_t grid_lines = grid_history_lines();
  with_history([&](TerminalHistory& h) {
    EXPECT_EQ(h.history_generation(), 1u);
    EXPECT_EQ(h.retained_count(), grid_lines);
  });
  EXPECT_EQ(pending_grid_lines(), 0u);
}

TEST_F(TerminalStreamPublication, AlternateScreenLinesReachTheHistoryWithoutADelta) {
  start_with_viewer();
  // One batch: a picture more than one step past the baseline would be a snapshot.
  feed("\r\na\r\nb\r\nc\r\nd\r\ne\x1b[?1049hfull screen");
  const PatchStreamUpdate update = publish_terminal_changes(parts);
  with_history([](TerminalHistory& h) { EXPECT_EQ(h.retained_count(), 2u); });
  EXPECT_TRUE(update.history_deltas.empty());
  ASSERT_EQ(update.frame_patches.size(), 1u);
  EXPECT_EQ(count_ops<frame_op::SetBufferKind>(update), 1u);
}

TEST_F(TerminalStreamPublication, SynchronizedOutputHoldsPicturesAndKeepsTheirLines) {
  start_with_viewer();
  feed("\x1b[?2026h\r\na\r\nb\r\nc");
  EXPECT_TRUE(publish_terminal_changes(parts).empty());
  feed("\r\nd\r\ne");
  EXPECT_TRUE(publish_terminal_changes(parts).empty());
  with_stream([](TerminalPatchStream& s) {
    ASSERT_TRUE(s.buffered_screen.has_value());
    EXPECT_EQ(s.baseline->screen_sequence + 2, s.buffered_screen->screen_sequence);
  });

  feed("\x1b[?2026lf");
  const PatchStreamUpdate update = publish_terminal_changes(parts);
  ASSERT_EQ(update.frame_patches.size(), 1u);
  // The lines scrolled off inside the block reach the viewer with the released picture.
  std::uint64_t first = UINT64_MAX;
  std::uint64_t last = 0;
  for (const TerminalHistoryDelta& delta : update.history_deltas) {
    ASSERT_TRUE(delta.start_line_id && delta.end_line_id);
    first = std::min(first, *delta.start_line_id);
    last = std::max(last, *delta.end_line_id);
  }
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(last, 2u);
  with_stream([](TerminalPatchStream& s) { EXPECT_FALSE(s.buffered_screen.has_value()); });
}

TEST_F(TerminalStreamPublication, APoisonedStreamPublishesNothingAndLosesNoLine) {
  start_with_viewer();
  parts.stream->lock_ignoring_poison().poison();
  feed("\r\na\r\nb\r\nc\r\nd\r\ne");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(publish_terminal_changes(parts).empty());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[terminal-publication-lock-poisoned] terminal_id=7 lock=patch-stream"),
            std::string::npos)
      << log;
  EXPECT_EQ(pending_grid_lines(), 2u);
}

TEST_F(TerminalStreamPublication, APoisonedHistoryGivesItsLinesBackToTheGrid) {
  start_with_viewer();
  feed("\r\na\r\nb\r\nc\r\nd\r\ne");
  publish_terminal_changes(parts);  // lines 1..2 stored
  parts.history->lock_ignoring_poison().poison();

  feed("\r\nf\r\ng");
  ::testing::internal::CaptureStderr();
  publish_terminal_changes(parts);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("lock=terminal-history"), std::string::npos) << log;
  EXPECT_EQ(pending_grid_lines(), 2u);

  // Without viewers the detached route keeps them too.
  with_stream([](TerminalPatchStream& s) { s.viewers.clear(); });
  feed("\r\nh");
  ::testing::internal::CaptureStderr();
  publish_terminal_changes(parts);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(pending_grid_lines(), 3u);
}

TEST_F(TerminalStreamPublication, APoisonedOutputStoresAHandedOverUpdateInTheHistory) {
  feed("x\r\na\r\nb\r\nc\r\nd\r\ne");
  GridHistoryUpdate update =
      with_grid([](TerminalGrid& g) { return take_history_update(g.primary); });
  ASSERT_EQ(update.lines.size(), 2u);
  parts.output->lock_ignoring_poison().poison();

  auto doc = build_terminal_document(*parts.output, *parts.history, std::move(update));
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().message(), "Output lock poisoned");
  EXPECT_EQ(doc.error().kept_lines, 2u);
  with_history([](TerminalHistory& h) {
    const HistoryPage page = read_history_tail(h, 10);
    ASSERT_EQ(page.lines.size(), 2u);
    EXPECT_EQ(page.lines[0].runs()[0].text, "x");
    EXPECT_EQ(page.lines[1].runs()[0].text, "a");
  });

  // An invalidated update carries no lines to keep: the history waits for a rebuild.
  GridHistoryUpdate invalidated;
  invalidated.invalidated = true;
  invalidated.lines.push_back(std::make_shared<const CompactLine>());
  doc = build_terminal_document(*parts.output, *parts.history, std::move(invalidated));
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().kept_lines, 0u);
  with_history([](TerminalHistory& h) { EXPECT_EQ(h.retained_count(), 2u); });
}

TEST_F(TerminalStreamPublication, ADetachedInvalidatedUpdateRebuildsTheHistoryAndTheBaseline) {
  feed("$ ");
  publish_terminal_changes(parts);  // the baseline, nobody watching
  feed("\r\na\r\nb\r\nc\r\nd");
  EXPECT_TRUE(publish_terminal_changes(parts).empty());  // "$ " reaches the history as line 1
  with_history([](TerminalHistory& h) { EXPECT_EQ(h.retained_count(), 1u); });
  with_grid([](TerminalGrid& g) { invalidate_grid(g.primary, GridInvalidationCause::full_reset); });
  feed("\r\ne\r\nf");

  ::testing::internal::CaptureStderr();
  const PatchStreamUpdate update = publish_terminal_changes(parts);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(update.frame_patches.empty());
  EXPECT_TRUE(update.history_deltas.empty());
  EXPECT_TRUE(update.resync.empty());
  // The history is rebuilt from the grid's scroll-back under a new generation; the
  // invalidated update's lines are never appended.
  const std::uint64_t grid_lines = grid_history_lines();
  with_history([&](TerminalHistory& h) {
    EXPECT_EQ(h.history_generation(), 1u);
    EXPECT_EQ(h.retained_count(), grid_lines);
  });
  EXPECT_EQ(pending_grid_lines(), 0u);
  EXPECT_NE(log.find("[terminal-patch-stream-frontier-invalidated-on-history-rebase]"),
            std::string::npos)
      << log;
  with_stream([](TerminalPatchStream& s) {
    ASSERT_TRUE(s.baseline.has_value());
    EXPECT_EQ(s.baseline->history_generation, 1u);
    EXPECT_FALSE(s.detached_buffering_began.has_value());
  });
}

}  // namespace
}  // namespace plax::terminal
