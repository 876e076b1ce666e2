#include "process/terminal_patch_stream/viewer_registry.hpp"

#include <gtest/gtest.h>

#include "process/terminal_patch_stream/row_fixture.hpp"

namespace plax::terminal {
namespace {

class ViewerRegistryTest : public ::testing::Test {
 protected:
  DeliveryScopeHandle scope(const std::string& attach_id) {
    return *create_delivery_scope(tracker, attach_id, DeliveryInstant{});
  }

  // Registers the viewer and returns its registration as inserted.
  ViewerRegistration attach(const ViewerKey& key) {
    ViewerRegistration r = make_viewer_registration(scope(key.attach_id), 8, 8);
    r.generation = registry.insert(key, r);
    return r;
  }

  // Every status notice waiting on a channel, as "status run screenSeq".
  static std::vector<std::string> notices(TerminalEventChannel& channel) {
    std::vector<std::string> out;
    while (auto item = channel.queue->take()) {
      const TerminalStatusChanged* n = nullptr;
      if (auto* s = std::get_if<delivery::StatusNotice>(&item->message)) n = &s->notice;
      if (auto* s = std::get_if<delivery::SuspensionNotice>(&item->message)) n = &s->notice;
      if (n == nullptr) continue;
      out.push_back(n->status + " " + std::to_string(n->run_epoch) + " " +
                    (n->screen_seq ? std::to_string(*n->screen_seq) : "null"));
    }
    return out;
  }

  std::shared_ptr<TerminalDeliveryCapacity> tracker = std::make_shared<TerminalDeliveryCapacity>();
  TerminalViewerRegistry registry;
  const ViewerKey key{"v", 7};
};

TEST_F(ViewerRegistryTest, OnlyTheCurrentGenerationMatchesOrIsRemoved) {
  const ViewerRegistration old = attach(key);
  EXPECT_TRUE(viewer_registration_matches(registry, key, old.generation));
  EXPECT_FALSE(viewer_registration_matches(registry, ViewerKey{"v", 8}, old.generation));

  // Re-attached under the same key between a look-up and its delivery.
  const ViewerRegistration fresh = attach(key);
  EXPECT_FALSE(viewer_registration_matches(registry, key, old.generation));
  EXPECT_FALSE(remove_viewer_registration_if_current(registry, key, old.generation));
  suspend_viewer_subscription(registry, key, old.generation, *old.event_channel, 7, 1, 5,
                              *old.pending_patch);
  evict_viewer_registration(registry, key, old.generation);
  EXPECT_TRUE(viewer_registration_matches(registry, key, fresh.generation));
  EXPECT_FALSE(fresh.event_channel->queue->closed());
  EXPECT_TRUE(notices(*fresh.event_channel).empty());
}

TEST_F(ViewerRegistryTest, SuspensionSendsOneNoticeAndClosesEverything) {
  const ViewerRegistration r = attach(key);
  {
    std::lock_guard lock(r.pending_patch->mutex);
    r.pending_patch->pending_patch = MeasuredFramePatch{FramePatch{}, 10};
    r.pending_patch->flush_scheduled = true;
  }
  {
    std::lock_guard lock(r.frame_queue->mutex);
    r.frame_queue->patches.push_back(MeasuredFramePatch{FramePatch{}, 10});
    r.frame_queue->queued_bytes = 10;
  }
  suspend_viewer_subscription(registry, key, r.generation, *r.event_channel, 7, 3, 41,
                              *r.pending_patch);
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_FALSE(r.pending_patch->pending_patch);
  EXPECT_FALSE(r.pending_patch->flush_scheduled);
  EXPECT_TRUE(r.frame_queue->closed);
  EXPECT_EQ(r.frame_queue->queued_bytes, 0u);
  EXPECT_TRUE(r.frame_channel->queue->closed());
  EXPECT_TRUE(r.event_channel->queue->closed());
  EXPECT_EQ(notices(*r.event_channel), std::vector<std::string>{"subscription_suspended 3 41"});
}

TEST_F(ViewerRegistryTest, EvictionsNoticeHasNoRunEpochOrScreenSeq) {
  const ViewerRegistration r = attach(key);
  evict_viewer_registration(registry, key, r.generation);
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_EQ(notices(*r.event_channel), std::vector<std::string>{"subscription_suspended 0 null"});
  // Evicting again finds nothing and sends nothing.
  evict_viewer_registration(registry, key, r.generation);
}

TEST_F(ViewerRegistryTest, AnUnacknowledgedSuspensionNoticeMeansTheNextRemovalIsSilent) {
  const ViewerRegistration first = attach(key);
  suspend_viewer_subscription(registry, key, first.generation, *first.event_channel, 7, 1, 2,
                              *first.pending_patch);
  auto first_notice = first.event_channel->queue->take();
  ASSERT_TRUE(first_notice);
  first_notice->ticket.disarm();  // shown to the front end, not acknowledged yet

  const ViewerRegistration second = attach(key);
  suspend_viewer_subscription(registry, key, second.generation, *second.event_channel, 7, 1, 9,
                              *second.pending_patch);
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_TRUE(second.event_channel->queue->closed());
  EXPECT_TRUE(notices(*second.event_channel).empty());
}

}  // namespace
}  // namespace plax::terminal
