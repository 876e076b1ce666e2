#include "process/manager/shutdown/shutdown_fences.hpp"

#include "process/manager/active_start.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <thread>

namespace plax {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Fixture {
  ProcessManager manager = new_process_manager();
  ProcessLifecycleCoordinator& coordinator = *manager.lifecycle;
  std::atomic<bool>& manager_shutdown = *manager.shutting_down;
  LifecycleAdmission admission() { return lifecycle_admission(manager); }
  bool fenced_under_lock() { return coordinator.lock()->admission_fenced; }
};

TEST(PendingProcessReport, ListsAtMostEightEntries) {
  std::vector<PendingProcess> twelve;
  for (int64_t id = 1; id <= 12; ++id) {
    twelve.push_back({"web", fmt::format("dev {}", id), static_cast<uint32_t>(100 + id), id});
  }
  const std::string report = format_pending_processes(twelve);
  EXPECT_TRUE(report.starts_with(
      "count=12 [pid=101 processId=1 project=\"web\" process=\"dev 1\", pid=102 processId=2"))
      << report;
  EXPECT_TRUE(report.ends_with("pid=108 processId=8 project=\"web\" process=\"dev 8\", +4 more]"))
      << report;

  EXPECT_EQ(format_pending_processes({}), "count=0");
  const PendingProcess unknown{.process_id = 7};
  EXPECT_EQ(format_pending_processes(std::span(&unknown, 1)),
            "count=1 [pid=? processId=7 project=\"<unavailable>\" process=\"<unavailable>\"]");
  // Texts go in unescaped.
  const PendingProcess quoted{"a \"b\"", "c\\d", 5, -3};
  EXPECT_EQ(format_pending_processes(std::span(&quoted, 1)),
            "count=1 [pid=5 processId=-3 project=\"a \"b\"\" process=\"c\\d\"]");
  const int64_t ids[] = {3, 10, 42};
  EXPECT_EQ(format_process_id_list(ids), "[3, 10, 42]");
  EXPECT_EQ(format_process_id_list({}), "[]");
}

TEST(LifecycleFence, SetsBothFlagsAndLeavesABusyLockForLater) {
  Fixture f;
  {
    auto held = f.coordinator.lock();
    fence_lifecycle_admission(f.admission());
    EXPECT_TRUE(f.coordinator.admission_fenced);
    EXPECT_TRUE(f.manager_shutdown);
  }
  EXPECT_FALSE(f.fenced_under_lock());
  fence_lifecycle_admission(f.admission());
  EXPECT_TRUE(f.fenced_under_lock());

  reopen_lifecycle_admission(f.admission());
  EXPECT_FALSE(f.coordinator.admission_fenced);
  EXPECT_FALSE(f.manager_shutdown);
  EXPECT_FALSE(f.fenced_under_lock());
  EXPECT_EQ(shutdown_refusal("start process"),
            "App shutdown in progress; refusing to start process");
}

TEST(DrainActiveStarts, NothingActiveReturnsAtOnceFenced) {
  Fixture f;
  const DrainedStarts drained = drain_active_starts(f.admission(), Clock::now() + 1h);
  EXPECT_TRUE(drained.coordinator_reachable);
  EXPECT_TRUE(drained.active.empty());
  EXPECT_TRUE(f.fenced_under_lock());
  EXPECT_TRUE(f.manager_shutdown);
}

TEST(DrainActiveStarts, AFinishingStartWakesTheDrain) {
  Fixture f;
  std::optional<ActiveStart> first;
  first.emplace(f.coordinator, 9);
  std::optional<ActiveStart> second;
  second.emplace(f.coordinator, 4);
  std::latch draining(1);
  std::thread starts([&] {
    draining.wait();
    second.reset();
    first.reset();
  });
  // The drain waits for as long as it takes: only the starts' ends can let it return.
  std::thread drain_thread;
  DrainedStarts drained;
  drain_thread =
      std::thread([&] { drained = drain_active_starts(f.admission(), Clock::now() + 1h); });
  draining.count_down();
  drain_thread.join();
  starts.join();
  EXPECT_TRUE(drained.coordinator_reachable);
  EXPECT_TRUE(drained.active.empty());
}

TEST(DrainActiveStarts, StartsStillRunningAtTheDeadlineAreListedAscending) {
  Fixture f;
  ActiveStart late(f.coordinator, 30);
  ActiveStart early(f.coordinator, 2);
  ActiveStart twice(f.coordinator, 2);
  const DrainedStarts drained = drain_active_starts(f.admission(), Clock::now() + 20ms);
  EXPECT_TRUE(drained.coordinator_reachable);
  EXPECT_EQ(drained.active, (std::vector<int64_t>{2, 30}));
}

TEST(DrainActiveStarts, AStuckLockHolderMakesTheCoordinatorUnreachable) {
  Fixture f;
  ActiveStart running(f.coordinator, 1);
  auto stuck = f.coordinator.lock();
  testing::internal::CaptureStderr();
  const DrainedStarts drained = drain_active_starts(f.admission(), Clock::now() + 20ms);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(drained.coordinator_reachable);
  EXPECT_TRUE(drained.active.empty());
  EXPECT_TRUE(f.coordinator.admission_fenced);
  EXPECT_EQ(log,
            "[Shutdown] lifecycle coordinator remained unavailable after admission was fenced\n");
}

TEST(ProviderSessionWorkers, EveryWorkerIsAskedToStopAndTheRegistryEmptied) {
  ProviderSessionWorkerRegistry registry;
  auto kept = std::make_shared<ProviderSessionWorker>();
  registry.workers[1] = kept;
  registry.workers[2] = std::make_shared<ProviderSessionWorker>();
  auto second = registry.workers[2];
  stop_all_provider_session_workers(registry);
  EXPECT_TRUE(registry.workers.empty());
  for (const auto& worker : {kept, second}) {
    EXPECT_TRUE(worker->stop);
    std::lock_guard lock(worker->mutex);
    EXPECT_TRUE(worker->stop_requested);
  }
  EXPECT_EQ(kept.use_count(), 1);
  // Again on an empty registry: nothing to do.
  stop_all_provider_session_workers(registry);
  EXPECT_TRUE(registry.workers.empty());
}

}  // namespace
}  // namespace plax
