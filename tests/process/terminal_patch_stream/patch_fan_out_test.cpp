#include "process/terminal_patch_stream/patch_fan_out.hpp"

#include <gtest/gtest.h>

#include "process/terminal_patch_stream/frame_pacing.hpp"
#include "process/terminal_patch_stream/patch_stream_publish.hpp"
#include "process/terminal_patch_stream/row_fixture.hpp"

namespace plax::terminal {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint64_t kProcess = 7;

class PatchFanOut : public ::testing::Test {
 protected:
  // Registers a viewer whose reader never reads: its channels hold `capacity` messages.
  ViewerRegistration attach(const std::string& attach_id, std::size_t capacity = 8) {
    ViewerRegistration r = make_viewer_registration(
        *create_delivery_scope(tracker, attach_id, DeliveryInstant{}), capacity, capacity);
    r.generation = registry->insert(ViewerKey{attach_id, kProcess}, r);
    return r;
  }

  bool registered(const std::string& attach_id) const {
    return registry->find(ViewerKey{attach_id, kProcess}).has_value();
  }

  // The statuses of every notice waiting on the channel, in order.
  static std::vector<std::string> notices(const ViewerRegistration& r) {
    std::vector<std::string> out;
    while (auto item = r.event_channel->queue->take()) {
      if (auto* s = std::get_if<delivery::StatusNotice>(&item->message)) {
        out.push_back(s->notice.status + "@" + std::to_string(*s->notice.screen_seq));
      } else if (auto* s = std::get_if<delivery::SuspensionNotice>(&item->message)) {
        out.push_back(s->notice.status);
      } else {
        out.push_back("delta");
      }
    }
    return out;
  }

  static FramePatch patch(const std::string& attach_id, std::uint64_t from, std::uint64_t to) {
    FramePatch p{attach_id, "7", 1, 0, from, to, {}};
    p.ops.emplace_back(frame_op::ReplaceRow{0, text_row(std::to_string(to)).row, false});
    return p;
  }

  void fan_out(PatchStreamUpdate update, Clock::time_point now) {
    fan_out_terminal_patches(io, registry, kProcess, std::move(update), now);
  }

  std::shared_ptr<TerminalDeliveryCapacity> tracker = std::make_shared<TerminalDeliveryCapacity>();
  ViewerRegistryOwner registry = std::make_shared<TerminalViewerRegistry>();
  boost::asio::io_context io;
  const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
};

TEST_F(PatchFanOut, PatchesForAGoneViewerDisturbNobody) {
  const ViewerRegistration here = attach("here");
  PatchStreamUpdate update;
  update.frame_patches = {patch("gone", 1, 2), patch("here", 1, 2)};
  update.history_deltas = {TerminalHistoryDelta{.attach_id = "gone"}};
  fan_out(std::move(update), t0);
  EXPECT_EQ(here.frame_channel->queue->size(), 1u);
  EXPECT_TRUE(notices(here).empty());
}

TEST_F(PatchFanOut, APatchThenASnapshotRequestForTheSameViewer) {
  const ViewerRegistration v = attach("v");
  PatchStreamUpdate update;
  update.published_run_epoch = 1;
  update.published_screen_seq = 9;
  update.frame_patches = {patch("v", 1, 2), patch("v", 2, 3)};
  update.resync = {"v"};
  fan_out(std::move(update), t0);
  // The first patch left at once; the second waited for the window until the snapshot
  // request emptied the slot.
  EXPECT_EQ(v.frame_channel->queue->size(), 1u);
  EXPECT_FALSE(v.pending_patch->pending_patch);
  EXPECT_FALSE(v.pending_patch->flush_scheduled);
  EXPECT_EQ(notices(v), std::vector<std::string>{"snapshot_required@9"});
}

TEST_F(PatchFanOut, AnUnchangedPictureSendsNoSnapshotRequests) {
  const ViewerRegistration v = attach("v");
  PatchStreamUpdate update;
  update.resync = {"v"};
  fan_out(std::move(update), t0);
  EXPECT_TRUE(notices(v).empty());
}

TEST_F(PatchFanOut, ATooLargePatchBecomesASnapshotRequestAtItsSeq) {
  const ViewerRegistration v = attach("v");
  FramePatch huge = patch("v", 4, 5);
  huge.ops.emplace_back(frame_op::SetTitle{std::string(kFramePatchMeasureLimit, 't')});
  PatchStreamUpdate update;
  update.frame_patches.push_back(std::move(huge));
  fan_out(std::move(update), t0);
  EXPECT_EQ(v.frame_channel->queue->size(), 0u);
  EXPECT_EQ(notices(v), std::vector<std::string>{"snapshot_required@5"});
}

TEST_F(PatchFanOut, ARefusedHistoryDeltaEvictsTheViewer) {
  const ViewerRegistration v = attach("v", 16);
  std::vector<DeliveryTicket> unacknowledged;
  for (int i = 0; i < 8; ++i) {
    unacknowledged.push_back(
        *admit_into_delivery_scope(v.event_channel->scope, DeliveryKind::frame_data, 10));
  }
  PatchStreamUpdate update;
  update.history_deltas = {TerminalHistoryDelta{.attach_id = "v", .terminal_id = "7"}};
  fan_out(std::move(update), t0);
  EXPECT_FALSE(registered("v"));
  EXPECT_TRUE(v.event_channel->queue->closed());
  EXPECT_EQ(notices(v), std::vector<std::string>{"subscription_suspended"});
}

TEST_F(PatchFanOut, ADeltaLookedUpBeforeARe_attachReachesNeitherRegistration) {
  const ViewerKey key{"v", kProcess};
  const ViewerRegistration old = attach("v");
  const ViewerRegistration fresh = attach("v");  // attached again after the look-up
  deliver_history_delta(*registry, key, old,
                        TerminalHistoryDelta{.attach_id = "v", .terminal_id = "7"});
  EXPECT_TRUE(notices(old).empty());
  EXPECT_TRUE(notices(fresh).empty());
  EXPECT_TRUE(registered("v"));
}

TEST_F(PatchFanOut, ASlowViewerNeverBlocksPublicationAndIsResynchronisedBySnapshot) {
  TerminalPatchStream stream;
  stream.terminal_id = "7";
  const ViewerRegistration slow = attach("slow", 1);
  const ViewerRegistration quick = attach("quick", 1000);
  std::uint64_t seq = 0;
  const auto publish = [&](Clock::time_point now) {
    ++seq;
    TerminalScreenState s = screen_of({"line " + std::to_string(seq), "", ""});
    s.run_epoch = 1;
    s.screen_sequence = seq;
    fan_out(publish_screen_state(stream, std::move(s), false, {}), now);
  };
  publish(t0);
  set_viewer_cursor(stream, "slow", seq + 1);
  set_viewer_cursor(stream, "quick", seq + 1);

  // Pictures every 20 ms; the quick viewer's reader takes every frame and the front end
  // acknowledges it, the slow viewer's reader never takes its one frame.
  std::size_t quick_frames = 0;
  for (int i = 1; i <= 10; ++i) {
    publish(t0 + milliseconds(20 * i));
    while (auto frame = quick.frame_channel->queue->take()) ++quick_frames;
  }
  EXPECT_EQ(quick_frames, 10u);
  // The slow one took one frame, and the next found its channel full: suspended.
  EXPECT_FALSE(registered("slow"));
  EXPECT_EQ(slow.frame_channel->queue->size(), 1u);
  EXPECT_EQ(notices(slow), std::vector<std::string>{"subscription_suspended"});
  EXPECT_TRUE(registered("quick"));

  // Publication goes on; what the stream still makes for the suspended viewer is dropped.
  publish(t0 + milliseconds(220));
  EXPECT_EQ(slow.frame_channel->queue->size(), 1u);

  // After a snapshot of the current picture it attaches again and follows.
  const ViewerRegistration again = attach("slow", 8);
  set_viewer_cursor(stream, "slow", seq + 1);
  publish(t0 + milliseconds(240));
  EXPECT_EQ(again.frame_channel->queue->size(), 1u);
  EXPECT_TRUE(notices(again).empty());
}

TEST_F(PatchFanOut, CopiesForManyViewersAreMeasuredAsIfEachWereMeasuredAlone) {
  const std::vector<std::string> ids = {"a", "a-much-longer-attach-id", "q\"uote\\"};
  std::vector<ViewerRegistration> viewers;
  for (const std::string& id : ids) viewers.push_back(attach(id, 16));

  TerminalHistoryDelta delta{.terminal_id = "7",
                             .run_epoch = 1,
                             .from_screen_seq = 1,
                             .to_screen_seq = 2,
                             .start_line_id = 3,
                             .end_line_id = 3};
  delta.lines.push_back(TerminalRenderLine{3, false, text_row("built \"x\"").row});
  PatchStreamUpdate first;
  std::uint64_t expected_bytes = 0;
  for (const std::string& id : ids) {
    first.frame_patches.push_back(patch(id, 1, 2));
    TerminalHistoryDelta copy = delta;
    copy.attach_id = id;
    expected_bytes += *measure_receipt_envelope(copy, kDeliveryByteLimits[0]);
    first.history_deltas.push_back(std::move(copy));
  }
  const auto outstanding = [&] { return tracker->lock()->counters.outstanding_bytes; };
  const std::uint64_t before = outstanding();
  fan_out(std::move(first), t0);
  // Taking the frames gives their capacity back: what stays booked are the deltas.
  for (const ViewerRegistration& v : viewers) {
    std::size_t frames = 0;
    while (v.frame_channel->queue->take()) ++frames;
    EXPECT_EQ(frames, 1u);
  }
  EXPECT_EQ(outstanding() - before, expected_bytes);

  // Inside the pacing window the next patches wait, each with its own measured size.
  PatchStreamUpdate second;
  for (const std::string& id : ids) second.frame_patches.push_back(patch(id, 2, 3));
  fan_out(std::move(second), t0 + milliseconds(1));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    std::lock_guard lock(viewers[i].pending_patch->mutex);
    const auto& pending = viewers[i].pending_patch->pending_patch;
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->size, *measure_compact_json(patch(ids[i], 2, 3), kFramePatchMeasureLimit));
  }
}

}  // namespace
}  // namespace plax::terminal
