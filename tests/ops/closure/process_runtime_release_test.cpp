#include "ops/closure/process_runtime_release.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/test_database.hpp"

namespace plax {
namespace {

using Texts = std::vector<std::string>;

TEST(CloseProcessLifecycles, TheDeadlineMessageNamesOnlyTheProcessesStillBusy) {
  ProcessManager manager = new_process_manager();
  manager.lifecycle->lock()->pending_close_deliveries[15] = 1;
  const int64_t ids[] = {12, 15};
  auto closed = close_process_lifecycles(manager, ids);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().display(),
            "Process close lifecycle deadline exceeded; close did not complete for process IDs "
            "[15]");
  auto tables = manager.lifecycle->lock();
  EXPECT_TRUE(tables->closing.contains(12));
  EXPECT_TRUE(tables->closing.contains(15));
}

TEST(CloseProcessLifecycles, WorkThatEndsWithinTheDeadlineLetsTheCloseComplete) {
  ProcessManager manager = new_process_manager();
  manager.lifecycle->lock()->pending_close_starts[4] = 1;
  std::thread finisher([&] {
    // Ends the work only once the close has marked the process closing.
    while (!manager.lifecycle->lock()->closing.contains(4)) std::this_thread::yield();
    manager.lifecycle->lock()->pending_close_starts.erase(4);
    manager.lifecycle->signal_change();
  });
  const int64_t ids[] = {4};
  auto closed = close_process_lifecycles(manager, ids);
  finisher.join();
  EXPECT_TRUE(closed) << closed.error().display();
}

ProcessInstanceHandle idle_instance(int64_t process_id) {
  ProcessLaunchConfig config;
  config.process_id = process_id;
  config.name = "proc";
  config.project_name = "proj";
  return new_process_instance_handle(std::move(config));
}

TEST(RetireProcessRegistration, EverythingTheManagerKeepsForTheProcessIsReleased) {
  ProcessManager manager = new_process_manager();
  ProcessInstanceHandle instance = idle_instance(6);
  manager.registry->insert(instance);
  manager.snapshots->store_process_record(ProcessSnapshot{.id = 6});
  spawn_process_control_owner(manager.control_owners, manager.control_records, 6, instance, "proj");
  auto reservation = lifecycle::reserve_exact_control(manager.exact_controls, 6, nullptr);
  // Another process keeps all of its own.
  ProcessInstanceHandle other = idle_instance(7);
  manager.registry->insert(other);
  manager.snapshots->store_process_record(ProcessSnapshot{.id = 7});

  retire_process_registration(manager, 6);

  EXPECT_FALSE(manager.registry->get_process_instance(6));
  EXPECT_FALSE(manager.snapshots->find(6));
  EXPECT_EQ(manager.control_owners->queue_of(6), nullptr);
  EXPECT_FALSE(manager.exact_controls->entries.contains(6));
  EXPECT_TRUE(manager.lifecycle->lock()->closing.contains(6));
  EXPECT_TRUE(manager.registry->get_process_instance(7));
  EXPECT_TRUE(manager.snapshots->find(7));
}

TEST(RetireProcessRegistration, AProcessWithoutARegistrationOnlyHasItsLifecycleClosed) {
  ProcessManager manager = new_process_manager();
  manager.snapshots->store_process_record(ProcessSnapshot{.id = 3});
  retire_process_registration(manager, 3);
  EXPECT_TRUE(manager.lifecycle->lock()->closing.contains(3));
  EXPECT_TRUE(manager.snapshots->find(3));
}

TEST(RetireProcessRegistration, ALifecycleThatDoesNotCloseKeepsTheRuntimeState) {
  ProcessManager manager = new_process_manager();
  manager.registry->insert(idle_instance(2));
  manager.lifecycle->lock()->pending_close_members[2] = 1;
  testing::internal::CaptureStderr();
  retire_process_registration(manager, 2);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[ProcessManager] Retaining process 2 because close fencing did not complete: "
            "Process close lifecycle deadline exceeded; close did not complete for process IDs "
            "[2]\n");
  EXPECT_TRUE(manager.registry->get_process_instance(2));
}

TEST(RetireProcessRegistration, ARegistryHeldElsewhereIsRetriedWithOnePacingNotice) {
  ProcessManager manager = new_process_manager();
  ProcessInstanceHandle instance = idle_instance(8);
  manager.registry->insert(instance);
  std::atomic<bool> holding = false;
  std::atomic<bool> release = false;
  std::thread holder([&] {
    manager.registry->run_if_current(8, instance, [&] {
      holding = true;
      while (!release) std::this_thread::yield();
    });
  });
  while (!holding) std::this_thread::yield();
  testing::internal::CaptureStderr();
  std::thread retirer([&] { retire_process_registration(manager, 8); });
  // The retirer reaches its paced retries while the registry stays held: once paced, the
  // notice is written, then the holder lets go.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release = true;
  holder.join();
  retirer.join();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[Process 8] Registry changed repeatedly behind its removal admission fence; "
            "continuing with paced revalidation\n");
  EXPECT_FALSE(manager.registry->get_process_instance(8));
}

class UnbindSessionsTest : public testing::Test {
 protected:
  void SetUp() override {
    registry.sessions["b"] = {7, 9};
    registry.sessions["a"] = {7, std::nullopt};
    registry.sessions["c"] = {std::nullopt, 7};
    registry.sessions["d"] = {3, 4};
  }
  McpSessionRegistry registry;
};

TEST_F(UnbindSessionsTest, BoundAndDetectedTiesToClosedProcessesAreCleared) {
  const int64_t closed[] = {7};
  UnboundSessions result = unbind_closed_process_sessions(registry, closed);
  EXPECT_EQ(result.session_ids, (Texts{"a", "b", "c"}));
  EXPECT_EQ(result.actor_ids, (Texts{"mcp-a", "mcp-b", "mcp-c"}));
  // Session b is still detected as process 9, so its actor is not released.
  EXPECT_EQ(result.released_actor_ids, (Texts{"mcp-a", "mcp-c"}));
  EXPECT_EQ(session_bound_process_id(registry, "b"), std::nullopt);
  EXPECT_EQ(session_detected_process_id(registry, "b"), 9);
  EXPECT_EQ(session_bound_process_id(registry, "d"), 3);
  EXPECT_EQ(session_detected_process_id(registry, "unknown"), std::nullopt);
}

TEST_F(UnbindSessionsTest, NoIdsChangeNothing) {
  UnboundSessions result = unbind_closed_process_sessions(registry, {});
  EXPECT_TRUE(result.session_ids.empty());
  EXPECT_TRUE(result.actor_ids.empty());
  EXPECT_TRUE(result.released_actor_ids.empty());
  EXPECT_EQ(session_bound_process_id(registry, "a"), 7);
}

TEST(CommitActorCleanup, EachRecordRaisesTheGenerationAndKeepsEveryBlocker) {
  test::TestDatabase db;
  const int64_t first[] = {4, 5};
  const int64_t second[] = {5, 6};
  ASSERT_TRUE(commit_actor_cleanup(db.handle(), "mcp-x", first));
  ASSERT_TRUE(commit_actor_cleanup(db.handle(), "mcp-x", second));
  EXPECT_EQ(db.text("SELECT generation FROM project_deletion_actor_cleanup_outbox "
                    "WHERE actor_id = 'mcp-x'"),
            "2");
  EXPECT_EQ(db.text("SELECT group_concat(blocking_process_id, ',') FROM (SELECT "
                    "blocking_process_id FROM project_deletion_actor_cleanup_blockers "
                    "ORDER BY blocking_process_id)"),
            "4,5,6");
}

TEST(CommitActorCleanup, ARefusedRecordRollsBackAndLeavesTheConnectionUsable) {
  test::TestDatabase db;
  const int64_t bad[] = {4, 0};
  auto refused = commit_actor_cleanup(db.handle(), "mcp-y", bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Validation error: Project deletion actor cleanup blocker must be greater than zero, "
            "got 0");
  auto empty = commit_actor_cleanup(db.handle(), "", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(),
            "Validation error: Project deletion actor cleanup requires a non-empty actor ID");
  EXPECT_EQ(db.text("SELECT count(*) FROM project_deletion_actor_cleanup_outbox"), "0");
  ASSERT_TRUE(commit_actor_cleanup(db.handle(), "mcp-y", {}));
}

TEST(MarkSummaryProcessClosed, TheProcessIsClosedAndTheSweeperWoken) {
  SummaryScheduler scheduler;
  (**scheduler.processes.lock())[5] = SummaryProcessState::Running;
  const uint32_t before = scheduler.sweeper_wake.read();
  mark_summary_process_closed(scheduler, 5);
  mark_summary_process_closed(scheduler, 6);
  EXPECT_EQ((**scheduler.processes.lock())[5], SummaryProcessState::Closed);
  EXPECT_EQ((**scheduler.processes.lock())[6], SummaryProcessState::Closed);
  EXPECT_NE(scheduler.sweeper_wake.read(), before);
}

}  // namespace
}  // namespace plax
