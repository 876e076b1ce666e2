#include "process/manager/delivery_notices/delivery_notices.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "process/terminal_patch_stream/delivery_capacity.hpp"

namespace plax {
namespace {

using namespace terminal;

constexpr std::int64_t kProcess = 7;

class DeliveryNoticesTest : public ::testing::Test {
 protected:
  ViewerRegistration attach(const std::string& attach_id, std::size_t event_capacity = 8,
                            std::size_t frame_capacity = 8) {
    ViewerRegistration r =
        make_viewer_registration(*create_delivery_scope(tracker, attach_id, DeliveryInstant{}),
                                 event_capacity, frame_capacity);
    r.generation = registry.insert(key(attach_id), r);
    return r;
  }

  static ViewerKey key(const std::string& attach_id) {
    return ViewerKey{attach_id, static_cast<std::uint64_t>(kProcess)};
  }

  static FramePatch patch(const std::string& attach_id, std::uint64_t seq) {
    return FramePatch{attach_id, "7", 1, 0, seq, seq + 1, {}};
  }

  static TerminalHistoryDelta delta(const std::string& attach_id) {
    TerminalHistoryDelta d;
    d.attach_id = attach_id;
    d.terminal_id = "7";
    d.run_epoch = 1;
    return d;
  }

  static TerminalRuntimeEvent notice(const std::string& attach_id, std::string status) {
    return TerminalRuntimeEvent{
        attach_id, std::nullopt,
        TerminalStatusChanged{attach_id, kProcess, 1, 3, std::move(status)}};
  }

  // Every message the event channel holds, in order, as its status or "history".
  static std::vector<std::string> drain_events(const ViewerRegistration& r) {
    std::vector<std::string> seen;
    while (auto item = r.event_channel->queue->take()) {
      if (const auto* n = std::get_if<delivery::StatusNotice>(&item->message)) {
        seen.push_back(n->notice.status);
      } else if (const auto* s = std::get_if<delivery::SuspensionNotice>(&item->message)) {
        seen.push_back(s->notice.status);
      } else {
        seen.push_back("history");
      }
    }
    return seen;
  }

  NoticeDelivery delivery(std::string_view delivery_id = "root-1:exit",
                          std::string_view root = "root-1") {
    return NoticeDelivery{kProcess, delivery_id, root};
  }

  DeliveryNoticeHub hub() { return DeliveryNoticeHub{registry, ledger}; }

  std::shared_ptr<TerminalDeliveryCapacity> tracker = std::make_shared<TerminalDeliveryCapacity>();
  TerminalViewerRegistry registry;
  TerminalNoticeLedger ledger;
};

TEST_F(DeliveryNoticesTest, ADeliveryRunTwiceSendsEachItemToEachViewerOnce) {
  const ViewerRegistration a = attach("a");
  const ViewerRegistration b = attach("b");
  auto batch = [&] {
    TerminalDeliveryBatch batch;
    batch.frame_patches = {patch("a", 1), patch("b", 1), patch("a", 2)};
    batch.history_deltas = {delta("a")};
    batch.snapshot_required = true;
    batch.invalidation_targets = {{"b", 1, 3}};
    return batch;
  };
  for (int run = 0; run < 2; ++run) {
    fan_out_delivery_patches(hub(), delivery(), kTerminalPatchFanoutEffect, batch());
  }
  EXPECT_EQ(a.frame_channel->queue->size(), 2u);
  EXPECT_EQ(b.frame_channel->queue->size(), 1u);
  EXPECT_EQ(drain_events(a), (std::vector<std::string>{"history"}));
  EXPECT_EQ(drain_events(b), (std::vector<std::string>{"snapshot_required"}));
  EXPECT_TRUE(ledger.effect_complete(kProcess, "root-1:exit", kTerminalPatchFanoutEffect));

  // Another delivery is not held back by this one's records.
  fan_out_delivery_patches(hub(), delivery("root-2:exit", "root-2"), kTerminalPatchFanoutEffect,
                           batch());
  EXPECT_EQ(a.frame_channel->queue->size(), 4u);
}

TEST_F(DeliveryNoticesTest, AnIncompleteEffectRunAgainSendsOnlyWhatEachViewerLacks) {
  const ViewerRegistration a = attach("a");
  const ViewerRegistration b = attach("b");
  // An earlier run got as far as the first notice before it stopped.
  deliver_notice_once(hub(), delivery(), "terminal-status:0", notice("a", "exited"));
  deliver_notice_list_once(hub(), delivery(), kTerminalStatusEffect,
                           {notice("a", "exited"), notice("b", "exited")});
  deliver_notice_list_once(hub(), delivery(), kTerminalStatusEffect,
                           {notice("a", "exited"), notice("b", "exited")});
  EXPECT_EQ(drain_events(a), (std::vector<std::string>{"exited"}));
  EXPECT_EQ(drain_events(b), (std::vector<std::string>{"exited"}));
}

TEST_F(DeliveryNoticesTest, AViewerFullAtTheFourthPatchIsSuspendedAndGetsNothingMore) {
  const ViewerRegistration slow = attach("slow", 8, 3);
  const ViewerRegistration other = attach("other");
  TerminalDeliveryBatch batch;
  for (std::uint64_t i = 0; i < 5; ++i) batch.frame_patches.push_back(patch("slow", i));
  batch.frame_patches.push_back(patch("other", 0));
  batch.history_deltas = {delta("slow")};
  fan_out_delivery_patches(hub(), delivery(), kTerminalPatchFanoutEffect, std::move(batch));

  EXPECT_EQ(slow.frame_channel->queue->size(), 3u);
  EXPECT_EQ(drain_events(slow), (std::vector<std::string>{"subscription_suspended"}));
  EXPECT_FALSE(registry.find(key("slow")));
  EXPECT_EQ(other.frame_channel->queue->size(), 1u);
  EXPECT_TRUE(registry.find(key("other")));
}

TEST_F(DeliveryNoticesTest, APatchForAnUnregisteredAttachmentIsSkippedWithoutSuspendingAnyone) {
  const ViewerRegistration a = attach("a");
  TerminalDeliveryBatch batch;
  batch.frame_patches = {patch("gone", 1), patch("a", 1)};
  batch.history_deltas = {delta("gone")};
  fan_out_delivery_patches(hub(), delivery(), kTerminalPatchFanoutEffect, std::move(batch));
  EXPECT_EQ(a.frame_channel->queue->size(), 1u);
  EXPECT_TRUE(drain_events(a).empty());
  EXPECT_EQ(registry.size(), 1u);
}

TEST_F(DeliveryNoticesTest, InvalidationsAreSentOnlyForABatchMarkedSnapshotRequired) {
  const ViewerRegistration a = attach("a");
  auto holds_pending = [&] {
    std::lock_guard lock(a.pending_patch->mutex);
    return a.pending_patch->pending_patch.has_value();
  };
  {
    std::lock_guard lock(a.pending_patch->mutex);
    a.pending_patch->pending_patch = MeasuredFramePatch{patch("a", 9), 10};
  }
  TerminalDeliveryBatch unmarked;
  unmarked.invalidation_targets = {{"a", 1, 3}};
  fan_out_delivery_patches(hub(), delivery(), kTerminalPatchFanoutEffect, std::move(unmarked));
  EXPECT_TRUE(drain_events(a).empty());

  // A notice of another kind leaves the held patch.
  deliver_notice_list_once(hub(), delivery(), kTerminalStatusEffect, {notice("a", "exited")});
  EXPECT_TRUE(holds_pending());

  TerminalDeliveryBatch marked;
  marked.snapshot_required = true;
  marked.invalidation_targets = {{"a", 1, 3}};
  fan_out_delivery_patches(hub(), delivery("root-1:restart"), kTerminalPatchFanoutEffect,
                           std::move(marked));
  EXPECT_EQ(drain_events(a), (std::vector<std::string>{"exited", "snapshot_required"}));
  EXPECT_FALSE(holds_pending());
}

TEST_F(DeliveryNoticesTest, AViewerThatAttachedAgainGetsTheItemsAfresh) {
  attach("a");
  deliver_notice_once(hub(), delivery(), "terminal-status:0", notice("a", "exited"));
  const ViewerRegistration again = attach("a");
  deliver_notice_once(hub(), delivery(), "terminal-status:0", notice("a", "exited"));
  deliver_notice_once(hub(), delivery(), "terminal-status:0", notice("a", "exited"));
  EXPECT_EQ(drain_events(again), (std::vector<std::string>{"exited"}));
}

TEST_F(DeliveryNoticesTest, ARefusedNoticeSuspendsTheViewer) {
  const ViewerRegistration a = attach("a", 1);
  deliver_notice_list_once(hub(), delivery(), kTerminalStatusEffect,
                           {notice("a", "exited"), notice("a", "failed")});
  EXPECT_EQ(drain_events(a), (std::vector<std::string>{"exited", "subscription_suspended"}));
  EXPECT_FALSE(registry.find(key("a")));
}

TEST(TerminalNoticeLedger, KeysAreRetiredWithTheirDeliveryRootAndLookupsRecordNothing) {
  TerminalNoticeLedger ledger;
  EXPECT_FALSE(ledger.effect_complete(3, "r1:exit", "terminal-status"));
  EXPECT_EQ(ledger.root_count(), 0u);

  const ViewerKey viewer{"a", 3};
  ledger.mark_effect_complete(3, "r1:exit", "terminal-status", "r1");
  ledger.mark_effect_complete(3, "r1:restart", "terminal-patch-fanout", "r1");
  ledger.record_item_delivered(viewer, 5, "r1:exit", "terminal-status:0", "r1");
  ledger.mark_effect_complete(3, "r2:exit", "terminal-status", "r2");
  // The same key under a second root stays with the root that recorded it first.
  ledger.mark_effect_complete(3, "r1:exit", "terminal-status", "r2");
  EXPECT_EQ(ledger.root_count(), 2u);

  EXPECT_EQ(ledger.retire_delivery_root("r1"), 3u);
  EXPECT_FALSE(ledger.effect_complete(3, "r1:exit", "terminal-status"));
  EXPECT_FALSE(ledger.item_delivered(viewer, 5, "r1:exit", "terminal-status:0"));
  EXPECT_TRUE(ledger.effect_complete(3, "r2:exit", "terminal-status"));
  EXPECT_EQ(ledger.retire_delivery_root("r2"), 1u);
  EXPECT_EQ(ledger.effect_count() + ledger.item_count() + ledger.root_count(), 0u);
  EXPECT_EQ(ledger.retire_delivery_root("r2"), 0u);
}

}  // namespace
}  // namespace plax
