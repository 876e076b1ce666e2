#include "process/manager/process_registry.hpp"

#include <gtest/gtest.h>

#include "process/instance/process_kill.hpp"
#include "process/instance/run/run_fixture.hpp"
#include "process/manager/process_snapshot_store.hpp"

namespace plax {
namespace {

ProcessInstanceHandle idle_instance(int64_t process_id) {
  ProcessLaunchConfig config = test::shell_config("true");
  config.process_id = process_id;
  return new_process_instance_handle(std::move(config));
}

TEST(ProcessRegistryTest, LookupsOfAbsentIdsNameTheIdWithItsSign) {
  ProcessRegistry registry;
  auto missing = registry.get_process(-5);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Process not found: -5");
  EXPECT_FALSE(registry.get_process_instance(-5));
  auto writer = registry.pty_writer_run_epoch(-5);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().display(), "Process not found: -5");
}

TEST(ProcessRegistryTest, WriterRunEpochFollowsTheRunningSession) {
  ProcessRegistry registry;
  registry.insert(idle_instance(3));
  auto none = registry.pty_writer_run_epoch(3);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "Failed to write to PTY: No PTY available");

  ProcessLaunchConfig config = test::shell_config("exec sleep 30");
  config.process_id = 4;
  ProcessInstanceHandle running = test::start_instance(std::move(config));
  registry.insert(running);
  const uint64_t epoch = running->lock_ignoring_poison()->run_epoch;
  auto found = registry.pty_writer_run_epoch(4);
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(*found, epoch);

  running->lock_ignoring_poison().poison();
  auto poisoned = registry.pty_writer_run_epoch(4);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().display(), "Process lock poisoned");
  (void)kill_process_instance(*running->lock_ignoring_poison(), KillWaitMode::Bounded);
}

TEST(ProcessRegistryTest, RemovalIfCurrentLeavesAReplacedInstance) {
  ProcessRegistry registry;
  ProcessInstanceHandle old_run = idle_instance(9);
  ProcessInstanceHandle new_run = idle_instance(9);
  registry.insert(old_run);
  registry.insert(new_run);
  EXPECT_EQ(registry.remove_registry_instance_if_current(9, old_run), RegistryRemoval::NotCurrent);
  EXPECT_EQ(registry.get_process_instance(9), new_run);
  EXPECT_EQ(registry.remove_registry_instance_if_current(9, new_run), RegistryRemoval::Removed);
  EXPECT_FALSE(registry.get_process_instance(9));
  EXPECT_EQ(registry.remove_registry_instance_if_current(9, new_run), RegistryRemoval::NotCurrent);
}

ProcessSnapshot running(uint64_t epoch, uint32_t pid, std::optional<uint64_t> revision, float cpu) {
  ProcessSnapshot snapshot{
      .id = 1, .pid = pid, .run_epoch = epoch, .status = ProcessStatus::Running};
  snapshot.stats_revision = revision;
  snapshot.cpu_percent = cpu;
  snapshot.memory_bytes = static_cast<uint64_t>(cpu) * 1000;
  snapshot.uptime_seconds = static_cast<uint64_t>(cpu);
  return snapshot;
}

// A stats sample is never replaced by an older one of the same run.
TEST(ProcessSnapshotStoreTest, MergeKeepsTheNewerSampleOfOneRun) {
  struct Case {
    const char* name;
    ProcessSnapshot incoming;
    std::optional<uint64_t> revision;
    float cpu;
  };
  const Case cases[] = {
      {"older revision keeps stored", running(1, 100, 3, 30), 5, 50},
      {"no revision counts as 0", running(1, 100, std::nullopt, 30), 5, 50},
      {"newer revision replaces", running(1, 100, 6, 60), 6, 60},
      {"other run epoch replaces", running(2, 100, 3, 30), 3, 30},
      {"other pid replaces", running(1, 101, 3, 30), 3, 30},
      {"not running replaces",
       [] {
         ProcessSnapshot s = running(1, 100, 3, 30);
         s.status = ProcessStatus::Exited;
         return s;
       }(),
       3, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessSnapshotStore store;
    store.store_process_record(running(1, 100, 5, 50));
    store.store_process_record(c.incoming);
    auto stored = store.find(1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->stats_revision, c.revision);
    EXPECT_EQ(stored->cpu_percent, c.cpu);
    EXPECT_EQ(stored->memory_bytes, static_cast<uint64_t>(c.cpu) * 1000);
    EXPECT_EQ(stored->uptime_seconds, static_cast<uint64_t>(c.cpu));
    // The rest of the record is always the new one.
    EXPECT_EQ(stored->status, c.incoming.status);
    EXPECT_EQ(stored->run_epoch, c.incoming.run_epoch);
  }
  ProcessSnapshotStore store;
  store.store_process_record(running(1, 100, 5, 50));
  store.remove_process_snapshot(1);
  store.remove_process_snapshot(1);
  EXPECT_FALSE(store.find(1));
}

TEST(ProcessSnapshotStoreTest, LiveSnapshotOfARunningShell) {
  ProcessLaunchConfig config = test::shell_config("exec sleep 30");
  config.name = "sleeper";
  ProcessInstanceHandle handle = test::start_instance(std::move(config));
  auto instance = handle->lock_ignoring_poison();
  *instance->last_title->lock_ignoring_poison() = "building";
  instance->stats_revision = 0;
  ProcessSnapshot snapshot =
      snapshot_live_process(*instance, read_live_title(*instance->last_title));
  EXPECT_EQ(snapshot.id, 7);
  EXPECT_EQ(snapshot.name, "sleeper");
  EXPECT_EQ(snapshot.status, ProcessStatus::Running);
  EXPECT_EQ(snapshot.pid, instance->pid);
  EXPECT_TRUE(snapshot.pid.has_value());
  EXPECT_EQ(snapshot.run_epoch, instance->run_epoch);
  EXPECT_FALSE(snapshot.pgid);
  EXPECT_FALSE(snapshot.stats_revision);
  EXPECT_TRUE(snapshot.uptime_seconds.has_value());
  EXPECT_EQ(snapshot.osc_title, "building");
  EXPECT_EQ(snapshot.fallback_summary, "building");
  EXPECT_TRUE(snapshot.has_terminal_document);
  EXPECT_TRUE(snapshot.trusted);
  EXPECT_EQ(snapshot.working_directory, "/");

  instance->last_title->lock_ignoring_poison().poison();
  EXPECT_FALSE(read_live_title(*instance->last_title));
  (void)kill_process_instance(*instance, KillWaitMode::Bounded);
}

}  // namespace
}  // namespace plax
