#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "process/instance/viewer_delivery/frame_patch_merge.hpp"
#include "process/instance/viewer_delivery/runtime_event_delivery.hpp"
#include "process/instance/viewer_delivery/terminal_viewer_delivery.hpp"

namespace plax {
namespace {

using namespace terminal;

FramePatch patch(std::uint64_t from, std::uint64_t to, std::vector<FrameOp> ops = {}) {
  return FramePatch{"attach-1", "term-1", 2, 5, from, to, std::move(ops)};
}

MeasuredFramePatch measured(FramePatch p) { return *measure_frame_patch(std::move(p)); }

FrameOp cursor_at(std::uint16_t row) { return frame_op::SetCursor{CursorState{row, 0}}; }
FrameOp modes(bool bracketed) {
  TerminalModes m;
  m.bracketed_paste = bracketed;
  return frame_op::SetModes{m};
}
FrameOp insert_rows(std::uint16_t row) { return frame_op::InsertRows{row, 23, 1}; }

TEST(FramePatchMerge, ConsecutivePatchesMergeAndOthersDoNot) {
  auto merged = merge_frame_patches(measured(patch(10, 12)), measured(patch(12, 15)));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->patch.from_screen_seq, 10u);
  EXPECT_EQ(merged->patch.to_screen_seq, 15u);

  // A gap: the viewer must take a snapshot at the newer patch's end.
  auto gap = merge_frame_patches(measured(patch(10, 12)), measured(patch(13, 15)));
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error(), (ResyncPoint{2, 15}));

  FramePatch other_generation = patch(12, 15);
  other_generation.history_generation = 6;
  EXPECT_FALSE(merge_frame_patches(measured(patch(10, 12)), measured(other_generation)));

  // A stale patch changes nothing, its stored size included.
  const MeasuredFramePatch pending = measured(patch(10, 12, {cursor_at(1)}));
  auto stale = merge_frame_patches(pending, measured(patch(11, 12, {cursor_at(9), modes(true)})));
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->patch.from_screen_seq, 10u);
  EXPECT_EQ(stale->patch.to_screen_seq, 12u);
  EXPECT_EQ(stale->patch.ops.size(), 1u);
  EXPECT_EQ(stale->size, pending.size);
}

TEST(FramePatchMerge, StateOperationsKeepTheLastOfEachKindAfterAllRows) {
  auto merged = merge_frame_patches(
      measured(patch(10, 12, {modes(false), cursor_at(1), insert_rows(3), cursor_at(2)})),
      measured(patch(12, 15, {insert_rows(7), modes(true), cursor_at(5)})));
  ASSERT_TRUE(merged);
  const std::vector<FrameOp>& ops = merged->patch.ops;
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(std::get<frame_op::InsertRows>(ops[0]).row, 3);
  EXPECT_EQ(std::get<frame_op::InsertRows>(ops[1]).row, 7);
  EXPECT_EQ(std::get<frame_op::SetCursor>(ops[2]).cursor.row, 5);
  EXPECT_TRUE(std::get<frame_op::SetModes>(ops[3]).modes.bracketed_paste);
  // The stored size is the normalised patch's.
  EXPECT_EQ(merged->size, measure_frame_patch(merged->patch)->size);
}

TEST(FramePatchMerge, NormalisingPutsStateOperationsInTheirFixedOrder) {
  std::vector<FrameOp> ops = {frame_op::SetHistoryAnchor{9},
                              frame_op::SetViewportState{},
                              frame_op::SetBufferKind{TerminalBufferKind::alt},
                              frame_op::SetTitle{"t"},
                              modes(true),
                              cursor_at(4),
                              frame_op::DeleteRows{0, 23, 2}};
  const std::vector<FrameOp> normalized = normalize_frame_ops(std::move(ops));
  ASSERT_EQ(normalized.size(), 7u);
  for (std::size_t i = 0; i < normalized.size(); ++i) {
    EXPECT_EQ(normalized[i].index(), i == 0 ? 3u : i + 3) << i;
  }
  EXPECT_TRUE(normalize_frame_ops({}).empty());
}

class RuntimeEventDeliveryTest : public ::testing::Test {
 protected:
  ViewerRegistration attach(std::size_t event_capacity = 8) {
    ViewerRegistration r = make_viewer_registration(
        *create_delivery_scope(tracker, key.attach_id, DeliveryInstant{}), event_capacity, 8);
    r.generation = registry->insert(key, r);
    return r;
  }

  TerminalRuntimeEvent event(std::string status,
                             std::optional<std::uint64_t> generation = std::nullopt) {
    return TerminalRuntimeEvent{key.attach_id, generation,
                                TerminalStatusChanged{key.attach_id, 7, 2, 40, std::move(status)}};
  }

  static void hold_patches(const ViewerRegistration& r) {
    {
      std::lock_guard lock(r.pending_patch->mutex);
      r.pending_patch->pending_patch = MeasuredFramePatch{FramePatch{}, 10};
    }
    std::lock_guard lock(r.frame_queue->mutex);
    r.frame_queue->patches.push_back(MeasuredFramePatch{FramePatch{}, 10});
    r.frame_queue->queued_bytes = 10;
  }

  static bool holds_patches(const ViewerRegistration& r) {
    bool pending = false;
    {
      std::lock_guard lock(r.pending_patch->mutex);
      pending = r.pending_patch->pending_patch.has_value();
    }
    std::lock_guard lock(r.frame_queue->mutex);
    return pending || !r.frame_queue->patches.empty() || r.frame_queue->queued_bytes != 0;
  }

  /// The statuses waiting on the channel, oldest first.
  static std::vector<std::string> statuses(TerminalEventChannel& channel) {
    std::vector<std::string> out;
    while (auto item = channel.queue->take()) {
      if (auto* n = std::get_if<delivery::StatusNotice>(&item->message)) {
        out.push_back(n->notice.status);
      } else if (auto* s = std::get_if<delivery::SuspensionNotice>(&item->message)) {
        out.push_back("final " + s->notice.status);
      }
    }
    return out;
  }

  std::shared_ptr<TerminalDeliveryCapacity> tracker = std::make_shared<TerminalDeliveryCapacity>();
  ViewerRegistryOwner registry = std::make_shared<TerminalViewerRegistry>();
  const ViewerKey key{"attach-1", 7};
};

TEST_F(RuntimeEventDeliveryTest, SnapshotRequiredEmptiesThePendingPatchesFirst) {
  const ViewerRegistration r = attach();
  hold_patches(r);
  EXPECT_EQ(deliver_runtime_event(*registry, 7, event("snapshot_required", r.generation)),
            RuntimeEventDelivery::delivered);
  EXPECT_FALSE(holds_patches(r));
  EXPECT_EQ(statuses(*r.event_channel), std::vector<std::string>{"snapshot_required"});

  // Any other event leaves the patches where they are.
  hold_patches(r);
  EXPECT_EQ(deliver_runtime_event(*registry, 7, event("resumed")), RuntimeEventDelivery::delivered);
  EXPECT_TRUE(holds_patches(r));
}

TEST_F(RuntimeEventDeliveryTest, EventsThatReachNobodyAreDropped) {
  const ViewerRegistration old = attach();
  const ViewerRegistration fresh = attach();
  hold_patches(fresh);

  TerminalRuntimeEvent no_key = event("snapshot_required");
  no_key.attach_id.reset();
  EXPECT_EQ(deliver_runtime_event(*registry, 7, std::move(no_key)), RuntimeEventDelivery::dropped);
  EXPECT_EQ(deliver_runtime_event(*registry, 8, event("snapshot_required")),
            RuntimeEventDelivery::dropped);
  // Meant for the registration that was replaced: the new one keeps its patches.
  EXPECT_EQ(deliver_runtime_event(*registry, 7, event("snapshot_required", old.generation)),
            RuntimeEventDelivery::dropped);
  EXPECT_TRUE(holds_patches(fresh));
  EXPECT_TRUE(statuses(*fresh.event_channel).empty());
  EXPECT_TRUE(viewer_registration_matches(*registry, key, fresh.generation));
}

TEST_F(RuntimeEventDeliveryTest, AFullOrClosedChannelEndsTheSubscription) {
  {
    SCOPED_TRACE("full");
    const ViewerRegistration r = attach(1);
    EXPECT_EQ(deliver_runtime_event(*registry, 7, event("a")), RuntimeEventDelivery::delivered);
    EXPECT_EQ(deliver_runtime_event(*registry, 7, event("b")), RuntimeEventDelivery::suspended);
    EXPECT_FALSE(registry->find(key).has_value());
    EXPECT_TRUE(r.event_channel->queue->closed());
    EXPECT_EQ(statuses(*r.event_channel),
              (std::vector<std::string>{"a", "final subscription_suspended"}));
    // Nothing more reaches a viewer that must attach again.
    EXPECT_EQ(deliver_runtime_event(*registry, 7, event("c")), RuntimeEventDelivery::dropped);
  }
  {
    SCOPED_TRACE("closed");
    const ViewerRegistration r = attach();
    r.event_channel->queue->close();
    EXPECT_EQ(deliver_runtime_event(*registry, 7, event("a")), RuntimeEventDelivery::suspended);
    EXPECT_FALSE(registry->find(key).has_value());
  }
}

TEST_F(RuntimeEventDeliveryTest, ABatchIsDeliveredInOrderThroughTheHostDelivery) {
  boost::asio::io_context io;
  TerminalViewerDelivery delivery(io, registry);
  const ViewerRegistration r = attach(2);
  std::vector<TerminalRuntimeEvent> batch;
  batch.push_back(event("first"));
  batch.push_back(event("second"));
  batch.push_back(event("third"));
  EXPECT_EQ(delivery.emit_runtime_events(7, std::move(batch)),
            (std::vector<RuntimeEventDelivery>{RuntimeEventDelivery::delivered,
                                               RuntimeEventDelivery::delivered,
                                               RuntimeEventDelivery::suspended}));
  EXPECT_EQ(statuses(*r.event_channel),
            (std::vector<std::string>{"first", "second", "final subscription_suspended"}));
}

}  // namespace
}  // namespace plax
