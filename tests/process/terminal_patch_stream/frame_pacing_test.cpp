#include "process/terminal_patch_stream/frame_pacing.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "process/terminal_patch_stream/deferred_flush.hpp"
#include "process/terminal_patch_stream/frame_patch_batch.hpp"
#include "process/terminal_patch_stream/row_fixture.hpp"

namespace plax::terminal {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

FramePatch step_patch(std::uint64_t from, std::uint64_t to, std::uint64_t run_epoch = 1) {
  FramePatch p{"v", "7", run_epoch, 0, from, to, {}};
  p.ops.emplace_back(frame_op::ReplaceRow{0, text_row("seq " + std::to_string(to)).row, false});
  return p;
}

class FramePacing : public ::testing::Test {
 protected:
  PaceOutcome pace(FramePatch p, Clock::time_point now) {
    std::lock_guard lock(slot.mutex);
    return pace_frame_patch(slot, std::move(p), now);
  }

  PendingPatchSlot slot;
  const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
};

TEST_F(FramePacing, EarlyPatchesMergeIntoOnePendingPatchWithOneFlush) {
  ASSERT_TRUE(std::holds_alternative<pace::DeliverNow>(pace(step_patch(1, 2), t0)));
  const PaceOutcome second = pace(step_patch(2, 3), t0 + milliseconds(5));
  ASSERT_TRUE(std::holds_alternative<pace::ScheduleFlush>(second));
  EXPECT_EQ(std::get<pace::ScheduleFlush>(second).delay, milliseconds(11));
  EXPECT_EQ(std::get<pace::ScheduleFlush>(second).token, 1u);
  EXPECT_TRUE(
      std::holds_alternative<pace::AlreadyScheduled>(pace(step_patch(3, 4), t0 + milliseconds(7))));
  ASSERT_TRUE(slot.pending_patch);
  EXPECT_EQ(slot.pending_patch->patch.from_screen_seq, 2u);
  EXPECT_EQ(slot.pending_patch->patch.to_screen_seq, 4u);
  EXPECT_EQ(slot.pending_patch->patch.ops.size(), 2u);
  EXPECT_EQ(slot.pending_patch->size, to_compact_json(slot.pending_patch->patch).size());

  // The window opens again: the pending patch leaves merged with the newest one.
  const PaceOutcome later = pace(step_patch(4, 5), t0 + milliseconds(16));
  ASSERT_TRUE(std::holds_alternative<pace::DeliverNow>(later));
  EXPECT_EQ(std::get<pace::DeliverNow>(later).patch.patch.from_screen_seq, 2u);
  EXPECT_EQ(std::get<pace::DeliverNow>(later).patch.patch.to_screen_seq, 5u);
  EXPECT_FALSE(slot.flush_scheduled);
}

TEST_F(FramePacing, APatchThatDoesNotContinueThePendingOneNeedsASnapshot) {
  pace(step_patch(1, 2), t0);
  pace(step_patch(2, 3), t0 + milliseconds(1));
  struct Case {
    const char* name;
    FramePatch patch;
    ResyncPoint point;
  };
  for (const Case& c : {Case{"a gap", step_patch(4, 5), {1, 5}},
                        Case{"another run", step_patch(3, 4, 2), {2, 4}}}) {
    pace(step_patch(2, 3), t0 + milliseconds(1));
    const PaceOutcome outcome = pace(c.patch, t0 + milliseconds(2));
    ASSERT_TRUE(std::holds_alternative<pace::ResyncRequired>(outcome)) << c.name;
    EXPECT_EQ(std::get<pace::ResyncRequired>(outcome).point, c.point) << c.name;
    EXPECT_FALSE(slot.pending_patch) << c.name;
    EXPECT_FALSE(slot.flush_scheduled) << c.name;
  }
  // An older patch than the pending one is dropped and the pending one kept.
  pace(step_patch(2, 3), t0 + milliseconds(3));
  EXPECT_TRUE(
      std::holds_alternative<pace::AlreadyScheduled>(pace(step_patch(1, 2), t0 + milliseconds(4))));
  EXPECT_EQ(slot.pending_patch->patch.to_screen_seq, 3u);
}

TEST_F(FramePacing, APatchTooLargeToMeasureNeedsASnapshot) {
  FramePatch huge = step_patch(1, 2);
  huge.ops.clear();
  huge.ops.emplace_back(frame_op::SetTitle{std::string(kFramePatchMeasureLimit, 'x')});
  const PaceOutcome outcome = pace(std::move(huge), t0);
  ASSERT_TRUE(std::holds_alternative<pace::ResyncRequired>(outcome));
  EXPECT_EQ(std::get<pace::ResyncRequired>(outcome).point, (ResyncPoint{1, 2}));
}

TEST_F(FramePacing, TheTokenAfterTheLargestIsOne) {
  pace(step_patch(1, 2), t0);
  slot.token_counter = std::numeric_limits<std::uint64_t>::max();
  const PaceOutcome outcome = pace(step_patch(2, 3), t0 + milliseconds(1));
  EXPECT_EQ(std::get<pace::ScheduleFlush>(outcome).token, 1u);
}

TEST(ViewerFrameQueueLimits, OverflowEmptiesTheQueue) {
  ViewerFrameQueue queue;
  for (int i = 0; i < 64; ++i) EXPECT_FALSE(enqueue_viewer_frame(queue, {FramePatch{}, 1}));
  EXPECT_TRUE(enqueue_viewer_frame(queue, {FramePatch{}, 1}));
  EXPECT_TRUE(queue.patches.empty());
  EXPECT_EQ(queue.queued_bytes, 0u);

  EXPECT_FALSE(enqueue_viewer_frame(queue, {FramePatch{}, kFrameQueueMaxBytes - 1}));
  EXPECT_FALSE(enqueue_viewer_frame(queue, {FramePatch{}, 1}));
  EXPECT_EQ(queue.queued_bytes, kFrameQueueMaxBytes);
  EXPECT_TRUE(enqueue_viewer_frame(queue, {FramePatch{}, 1}));
  EXPECT_EQ(queue.queued_bytes, 0u);

  queue.closed = true;
  EXPECT_FALSE(enqueue_viewer_frame(queue, {FramePatch{}, 1}));
  EXPECT_TRUE(queue.patches.empty());
}

class DeferredFlushTest : public ::testing::Test {
 protected:
  DeferredFlushTest() {
    registration =
        make_viewer_registration(*create_delivery_scope(tracker, "v", DeliveryInstant{}), 8, 8);
    registration.generation = registry->insert(key, registration);
  }

  // Leaves a patch pending with a flush scheduled under token 1, last flushed at t0.
  DeferredFlush arm() {
    std::lock_guard lock(registration.pending_patch->mutex);
    pace_frame_patch(*registration.pending_patch, step_patch(1, 2), t0);
    pace_frame_patch(*registration.pending_patch, step_patch(2, 3), t0 + milliseconds(4));
    return DeferredFlush{registry, key, registration.generation,
                         registration.pending_patch->flush_token};
  }

  std::size_t frames_sent() const { return registration.frame_channel->queue->size(); }

  std::shared_ptr<TerminalDeliveryCapacity> tracker = std::make_shared<TerminalDeliveryCapacity>();
  ViewerRegistryOwner registry = std::make_shared<TerminalViewerRegistry>();
  const ViewerKey key{"v", 7};
  ViewerRegistration registration;
  boost::asio::io_context io;
  const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
};

TEST_F(DeferredFlushTest, AnOpenWindowSendsThePendingPatchAsOneBatch) {
  const DeferredFlush flush = arm();
  run_deferred_flush(io, flush, t0 + milliseconds(16));
  ASSERT_EQ(frames_sent(), 1u);
  const auto frame = registration.frame_channel->queue->take();
  ASSERT_TRUE(frame);
  EXPECT_EQ(
      frame->message.size(),
      kReceiptFrameHeaderBytes + encode_frame_patch_batch(std::vector{step_patch(2, 3)}).size());
  EXPECT_EQ(std::string(frame->message.begin() + 4, frame->message.begin() + 36),
            frame->ticket.receipt());
  EXPECT_FALSE(registration.pending_patch->flush_scheduled);
}

TEST_F(DeferredFlushTest, AStaleTokenOrGenerationDoesNothing) {
  DeferredFlush flush = arm();
  DeferredFlush stale_token = flush;
  stale_token.token += 1;
  run_deferred_flush(io, stale_token, t0 + milliseconds(16));
  EXPECT_EQ(frames_sent(), 0u);

  // Re-attached under the same key: the old flush must not feed the new registration.
  ViewerRegistration fresh = registration;
  fresh.generation = registry->insert(key, fresh);
  run_deferred_flush(io, flush, t0 + milliseconds(16));
  EXPECT_EQ(frames_sent(), 0u);
  EXPECT_TRUE(registration.pending_patch->pending_patch);
}

TEST_F(DeferredFlushTest, AClosedWindowPutsThePatchBackAndReArms) {
  const DeferredFlush flush = arm();
  {
    std::lock_guard lock(registration.pending_patch->mutex);
    registration.pending_patch->last_flush = t0 + milliseconds(10);  // the fan-out sent one
  }
  run_deferred_flush(io, flush, t0 + milliseconds(16));
  EXPECT_EQ(frames_sent(), 0u);
  EXPECT_TRUE(registration.pending_patch->pending_patch);
  EXPECT_TRUE(registration.pending_patch->flush_scheduled);
  EXPECT_EQ(registration.pending_patch->flush_token, flush.token);
}

TEST_F(DeferredFlushTest, TheSteadyTimerRunsTheFlush) {
  const DeferredFlush flush = arm();
  {
    std::lock_guard lock(registration.pending_patch->mutex);
    registration.pending_patch->last_flush = Clock::now() - std::chrono::seconds(1);
  }
  schedule_deferred_flush(io, flush, milliseconds(1));
  io.run();
  EXPECT_EQ(frames_sent(), 1u);
}

}  // namespace
}  // namespace plax::terminal
