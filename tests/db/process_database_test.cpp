#include "db/process_database.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "db/durable_setting.hpp"
#include "db/lock_order_fence.hpp"
#include "db/open_database.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

constexpr const char* kQuarantinedText =
    "Process database unavailable: connection quarantined after unresolved transaction";
constexpr const char* kFencedText =
    "Process database lock order violation: direct access is fenced on this thread";

class ProcessDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_main_database_connection(database_, dir_ / "plax.db"));
  }

  // The handle's error on another thread, or nothing when it could be taken there.
  std::optional<ProcessDatabaseError> lock_error_on_other_thread() {
    std::optional<ProcessDatabaseError> error;
    std::thread([&] {
      auto guard = database_.lock();
      if (!guard) error = guard.error();
    }).join();
    return error;
  }

  test::TempDir dir_;
  ProcessDatabase database_;
};

TEST_F(ProcessDatabaseTest, NestedAcquisitionIsRefusedAndTheFirstGuardStaysValid) {
  auto first = database_.lock();
  ASSERT_TRUE(first);
  auto second = database_.lock();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), ProcessDatabaseError::Kind::LockOrderViolation);
  EXPECT_EQ(second.error().display(), kFencedText);
  EXPECT_EQ(database_.lock_direct().error().kind(), ProcessDatabaseError::Kind::LockOrderViolation);

  auto connection = first->connection_or_error();
  ASSERT_TRUE(connection);
  EXPECT_EQ((*connection)->query_scalar<int64_t>("SELECT 1"), 1);
}

TEST_F(ProcessDatabaseTest, DirectHoldRefusesNestedAcquisitionUntilReleased) {
  {
    auto direct = database_.lock_direct();
    ASSERT_TRUE(direct);
    auto nested = database_.lock();
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().kind(), ProcessDatabaseError::Kind::LockOrderViolation);
  }
  EXPECT_TRUE(database_.lock());
}

TEST_F(ProcessDatabaseTest, AnotherThreadWaitsUntilTheHolderReleases) {
  std::atomic<bool> released{false};
  std::atomic<bool> waiter_started{false};
  bool released_when_acquired = false;
  auto guard = std::make_optional(database_.lock());
  ASSERT_TRUE(*guard);
  std::thread waiter([&] {
    waiter_started = true;
    auto taken = database_.lock();
    released_when_acquired = released.load();
    EXPECT_TRUE(taken);
  });
  while (!waiter_started) std::this_thread::yield();
  // Give the waiter a chance to block on the mutex; correctness does not depend on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  released = true;
  guard.reset();
  waiter.join();
  EXPECT_TRUE(released_when_acquired);
}

TEST_F(ProcessDatabaseTest, FencingSectionBlocksOnlyItsOwnThread) {
  {
    auto section = database_.fence();
    ASSERT_TRUE(section);
    EXPECT_EQ(database_.lock().error().display(), kFencedText);
    EXPECT_EQ(database_.fence().error().kind(), ProcessDatabaseError::Kind::LockOrderViolation);
    EXPECT_EQ(lock_error_on_other_thread(), std::nullopt);
  }
  EXPECT_TRUE(database_.lock());
  auto held = database_.lock();
  ASSERT_TRUE(held);
  EXPECT_EQ(database_.fence().error().kind(), ProcessDatabaseError::Kind::LockOrderViolation);
}

TEST_F(ProcessDatabaseTest, ReleasingInsideATransactionQuarantinesTheHandle) {
  {
    auto guard = database_.lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE((*guard->connection_or_error())->exec("CREATE TABLE t (x INTEGER)"));
    ASSERT_TRUE((*guard->connection_or_error())->exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)"));
  }
  auto after = database_.lock();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().display(), kQuarantinedText);
  EXPECT_EQ(lock_error_on_other_thread()->display(), kQuarantinedText);
  EXPECT_EQ(install_main_database_connection(database_, dir_ / "plax.db").error(),
            kQuarantinedText);
  // Direct holders find the slot emptied.
  EXPECT_EQ(database_.lock_direct().error().kind(), ProcessDatabaseError::Kind::NotInitialized);

  // The half-done insert was never committed.
  auto reader = open_database_connection(dir_ / "plax.db");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->query_scalar<int64_t>("SELECT COUNT(*) FROM t"), 0);
}

TEST_F(ProcessDatabaseTest, SelfCheckingOperationsQuarantineBeforeRelease) {
  auto guard = database_.lock();
  ASSERT_TRUE(guard);
  ASSERT_TRUE((*guard->connection_or_error())->exec("BEGIN"));
  EXPECT_EQ(guard->quarantine_if_in_transaction().error().display(), kQuarantinedText);
  EXPECT_EQ(guard->connection(), nullptr);
}

TEST_F(ProcessDatabaseTest, UnwindingWhileHoldingPoisonsTheHandle) {
  auto abort_inside_transaction = [this] {
    auto guard = database_.lock();
    if (guard) (void)(*guard->connection_or_error())->exec("BEGIN");
    throw std::runtime_error("boom");
  };
  EXPECT_THROW(abort_inside_transaction(), std::runtime_error);
  // Poisoned and quarantined at once: poisoning wins.
  EXPECT_EQ(database_.lock().error().display(), "Lock poisoned");
  EXPECT_EQ(database_.lock_direct().error().display(), "Lock poisoned");
  EXPECT_EQ(lock_error_on_other_thread()->kind(), ProcessDatabaseError::Kind::LockPoisoned);
}

TEST(ProcessDatabase, EmptySlotReportsNotInitialized) {
  ProcessDatabase database;
  {
    auto guard = database.lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->connection_or_error().error().display(), "Process database not initialized");
  }
  auto result =
      with_process_database(database, [](sqlite::Connection&) -> DbResult<int> { return 1; });
  EXPECT_EQ(result.error().display(), "Process database not initialized");
  EXPECT_EQ(database.lock_direct().error().kind(), ProcessDatabaseError::Kind::NotInitialized);
}

TEST(LockOrderFence, CountsHoldsPerIdentity) {
  int lock_object = 0;
  const void* identity = &lock_object;
  int other_object = 0;
  unregister_held_database_lock(&other_object);
  EXPECT_FALSE(is_database_lock_held(&other_object));

  ASSERT_TRUE(register_held_database_lock(identity));
  ASSERT_TRUE(register_held_database_lock(identity));
  unregister_held_database_lock(identity);
  EXPECT_TRUE(is_database_lock_held(identity));
  unregister_held_database_lock(identity);
  EXPECT_FALSE(is_database_lock_held(identity));
  unregister_held_database_lock(identity);
  EXPECT_FALSE(is_database_lock_held(identity));

  ASSERT_TRUE(register_held_database_lock(identity));
  bool held_elsewhere = true;
  std::thread([&] { held_elsewhere = is_database_lock_held(identity); }).join();
  EXPECT_FALSE(held_elsewhere);
  unregister_held_database_lock(identity);
}

TEST(ProcessDatabase, DurableSettingListenerIsSetOnceAndCanBeSuppressed) {
  ProcessDatabase database;
  std::vector<DurableSetting> seen;
  database.publish_durable_setting(DurableSetting::Group::BellSound);
  EXPECT_TRUE(database.set_durable_setting_listener([&](DurableSetting s) { seen.push_back(s); }));
  EXPECT_FALSE(database.set_durable_setting_listener([](DurableSetting) { FAIL(); }));
  database.publish_durable_setting(DurableSetting::Group::BellSound);
  database.set_durable_setting_notifications_suppressed(true);
  DurableSetting::from_settings_key(database, "default_editor");
  database.set_durable_setting_notifications_suppressed(false);
  DurableSetting::from_settings_key(database, "default_editor");
  DurableSetting::from_settings_key(database, "workspace_window_groups");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].wire_name(), "bellSound");
  EXPECT_EQ(seen[1].wire_name(), "defaultEditor");
}

}  // namespace
}  // namespace plax
