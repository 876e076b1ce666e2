#include "process/manager/run_lifecycle/registry_snapshot.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <thread>

#include "process/manager/run_lifecycle/process_activity.hpp"

namespace plax {
namespace {

ProcessInstanceHandle instance_of(int64_t process_id) {
  ProcessLaunchConfig config;
  config.process_id = process_id;
  config.command = "true";
  return new_process_instance_handle(std::move(config));
}

/// Leaves the registry lock poisoned, as a holder that failed half-way does.
void poison(ProcessRegistry& registry, const ProcessInstanceHandle& registered) {
  try {
    registry.with_slot(registered->lock_ignoring_poison()->process_id, &registered,
                       [] { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
}

std::string error_text(const std::expected<RegistrySnapshot, AppError>& result) {
  return result ? std::string("<no error>") : result.error().display();
}

TEST(RegistrySnapshot, EmptyRegistryIsAnEmptyList) {
  ProcessRegistry registry;
  auto snapshot = snapshot_process_registry(registry);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(snapshot->empty());
}

TEST(RegistrySnapshot, BusyRegistryFailsAtOnceInsteadOfWaiting) {
  ProcessRegistry registry;
  auto registered = instance_of(1);
  registry.insert(registered);
  std::expected<RegistrySnapshot, AppError> seen = RegistrySnapshot{};
  registry.with_slot(1, &registered, [&] {
    std::thread other([&] { seen = snapshot_process_registry(registry); });
    other.join();
  });
  EXPECT_EQ(error_text(seen), "Process registry is busy; retry the multi-process operation");
}

TEST(RegistrySnapshot, SnapshotKeepsInstancesAliveAfterRemoval) {
  ProcessRegistry registry;
  registry.insert(instance_of(1));
  registry.insert(instance_of(2));
  auto snapshot = snapshot_process_registry(registry);
  ASSERT_TRUE(snapshot.has_value());
  registry.remove(1);
  registry.remove(2);
  ASSERT_EQ(snapshot->size(), 2u);
  for (const auto& [id, instance] : *snapshot) {
    EXPECT_EQ(instance->lock_ignoring_poison()->process_id, id);
  }
}

TEST(RegistrySnapshot, PoisonedRegistryIsAnErrorNeverAnEmptyList) {
  ProcessRegistry registry;
  auto registered = instance_of(1);
  registry.insert(registered);
  poison(registry, registered);
  EXPECT_EQ(error_text(snapshot_process_registry(registry)), "Process registry lock poisoned");
  // The supervision round must not read a poisoned registry as "every process is gone".
  EXPECT_EQ(error_text(snapshot_registered_instances(registry)),
            "process registry lock is poisoned");
}

TEST(RegistrySnapshot, SupervisionSnapshotListsEveryRun) {
  ProcessRegistry registry;
  registry.insert(instance_of(1));
  registry.insert(instance_of(5));
  auto snapshot = snapshot_registered_instances(registry);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->size(), 2u);
}

TEST(CurrentInstanceIfSame, AnswersOnlyForTheVeryRun) {
  ProcessRegistry registry;
  auto old_run = instance_of(3);
  auto new_run = instance_of(3);
  registry.insert(old_run);
  EXPECT_EQ(current_instance_if_same(registry, 3, old_run), old_run);
  registry.insert(new_run);
  EXPECT_FALSE(current_instance_if_same(registry, 3, old_run).has_value());
  EXPECT_EQ(current_instance_if_same(registry, 3, new_run), new_run);
  EXPECT_FALSE(current_instance_if_same(registry, 4, new_run).has_value());
  poison(registry, new_run);
  EXPECT_FALSE(current_instance_if_same(registry, 3, new_run).has_value());
}

TEST(ProcessActivity, ANewRunReplacesTheEntryWithAGreaterGeneration) {
  ProcessActivityTable table;
  auto first = table.register_run(4);
  auto second = table.register_run(4);
  ASSERT_TRUE(first && second);
  EXPECT_GT(*second, *first);
  EXPECT_EQ(table.entry(4)->generation, *second);
  EXPECT_EQ(table.entry(4)->state, 3);
  EXPECT_EQ(table.entry(4)->activity_sequence, 0u);

  // A stamp of the replaced run leaves the successor's entry alone.
  table.touch(4, *first);
  EXPECT_EQ(table.entry(4)->activity_sequence, 0u);
  table.touch(4, *second);
  EXPECT_GT(table.entry(4)->activity_sequence, 0u);
}

TEST(ProcessActivity, ClosedTableGivesNoGenerationAndTheInstanceKeepsItsOwn) {
  auto table = std::make_shared<ProcessActivityTable>();
  auto handle = instance_of(4);
  auto instance = handle->lock_ignoring_poison();
  auto generation = register_process_activity(table.get(), 4);
  ASSERT_TRUE(generation.has_value());
  attach_activity_registration(*instance, table, *generation);
  table->close();
  EXPECT_FALSE(register_process_activity(table.get(), 4).has_value());
  EXPECT_EQ(instance->activity_generation, generation);
  EXPECT_FALSE(register_process_activity(nullptr, 4).has_value());
}

TEST(ProcessActivity, ExhaustedCounterEmptiesTheTableForGood) {
  ProcessActivityTable table;
  ASSERT_TRUE(table.register_run(1).has_value());
  table.set_counter_for_test(std::numeric_limits<uint64_t>::max() - 1);
  EXPECT_EQ(table.register_run(2), std::numeric_limits<uint64_t>::max() - 1);
  EXPECT_EQ(table.epoch(), 0u);
  EXPECT_FALSE(table.register_run(3).has_value());
  EXPECT_FALSE(table.entry(1).has_value());
  EXPECT_FALSE(table.entry(2).has_value());
  EXPECT_EQ(table.epoch(), 1u);
  EXPECT_FALSE(table.register_run(1).has_value());
}

}  // namespace
}  // namespace plax
