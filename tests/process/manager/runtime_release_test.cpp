#include "process/manager/runtime_release.hpp"

#include <gtest/gtest.h>

#include "process/manager/process_manager.hpp"

namespace plax {
namespace {

using terminal::ViewerKey;
using terminal::ViewerRegistration;

class CountingWatcher : public RestartWatcher {
 public:
  explicit CountingWatcher(int& stops) : stops_(stops) {}
  void stop() override { ++stops_; }

 private:
  int& stops_;
};

class RuntimeReleaseTest : public ::testing::Test {
 protected:
  ViewerRegistration attach(const std::string& attach_id, int64_t process_id) {
    auto scope = terminal::create_delivery_scope(tracker, attach_id, terminal::DeliveryInstant{});
    EXPECT_TRUE(scope);
    ViewerRegistration registration = terminal::make_viewer_registration(*scope, 8, 8);
    registration.generation = manager.viewers->insert(
        ViewerKey{attach_id, static_cast<uint64_t>(process_id)}, registration);
    return registration;
  }
  void release_all(int64_t process_id) {
    remove_restart_watcher(*manager.restart_watchers, process_id);
    retire_process_viewer_registrations(*manager.viewers, process_id);
    remove_exact_control_owner(*manager.control_owners, process_id);
    remove_process_snapshot(*manager.snapshots, process_id);
  }

  ProcessManager manager = new_process_manager();
  std::shared_ptr<terminal::TerminalDeliveryCapacity> tracker =
      std::make_shared<terminal::TerminalDeliveryCapacity>();
};

TEST_F(RuntimeReleaseTest, ReleasingAProcessWithNothingKeptChangesNothing) {
  int stops = 0;
  manager.restart_watchers->insert(2, std::make_unique<CountingWatcher>(stops));
  manager.snapshots->store_process_record(ProcessSnapshot{.id = 2});
  attach("a", 2);
  release_all(1);
  release_all(1);
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(manager.restart_watchers->contains(2));
  EXPECT_TRUE(manager.snapshots->find(2));
  EXPECT_EQ(manager.viewers->size(), 1u);
}

TEST_F(RuntimeReleaseTest, EveryViewerOfTheProcessIsRetiredAndSeesItsChannelsClose) {
  ViewerRegistration first = attach("window-1", 5);
  ViewerRegistration second = attach("window-2", 5);
  ViewerRegistration other = attach("window-1", 6);
  const uint32_t wakeups = first.event_channel->queue->wakeups();

  retire_process_viewer_registrations(*manager.viewers, 5);

  EXPECT_FALSE(manager.viewers->find(ViewerKey{"window-1", 5}));
  EXPECT_FALSE(manager.viewers->find(ViewerKey{"window-2", 5}));
  ASSERT_TRUE(manager.viewers->find(ViewerKey{"window-1", 6}));
  for (const ViewerRegistration* r : {&first, &second}) {
    EXPECT_TRUE(r->event_channel->queue->closed());
    EXPECT_TRUE(r->frame_channel->queue->closed());
    // No suspension notice: the reader wakes to a closed, empty channel.
    EXPECT_FALSE(r->event_channel->queue->take());
  }
  EXPECT_NE(first.event_channel->queue->wakeups(), wakeups);
  EXPECT_FALSE(other.event_channel->queue->closed());
}

TEST_F(RuntimeReleaseTest, WatcherIsStoppedOnceAndSnapshotAndOwnerAreForgotten) {
  int stops = 0;
  manager.restart_watchers->insert(3, std::make_unique<CountingWatcher>(stops));
  manager.snapshots->store_process_record(ProcessSnapshot{.id = 3});
  ProcessLaunchConfig config;
  config.process_id = 3;
  spawn_process_control_owner(manager.control_owners, std::make_shared<ProcessRecordTable>(), 3,
                              new_process_instance_handle(std::move(config)), "proj");
  ASSERT_TRUE(manager.control_owners->queue_of(3));
  release_all(3);
  release_all(3);
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(manager.restart_watchers->contains(3));
  EXPECT_FALSE(manager.snapshots->find(3));
  EXPECT_FALSE(manager.control_owners->queue_of(3));
}

}  // namespace
}  // namespace plax
