#include "process/manager/shutdown/exit_delivery_shutdown.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace plax {
namespace {

using Clock = std::chrono::steady_clock;

ExitDeliveryState state_of(ExitDeliveryCoordinator& coordinator) {
  return coordinator.lock()->state;
}

/// The key of run `run` of `process_id`; the run's identity is only compared.
ExactRunKey run_key(int64_t process_id, uintptr_t run) {
  return {process_id, reinterpret_cast<const void*>(run)};
}

/// The pieces of a manager the exit delivery shutdown works on.
struct Runtime {
  ProcessManager manager = new_process_manager();
  ExitDeliveryCoordinator& coordinator = *manager.exits;
  ExitDeliveryWorkerHandle& worker = manager.threads->exit_delivery_worker;
  StatisticsSamplerSlot& sampler = manager.threads->sampler;
  std::atomic<bool>& sampler_active = manager.threads->sampler_active;
};

/// A worker like the manager's: it serves the coordinator until the drain begins, finishing
/// the deliveries listed in `finish_on_drain` when it sees the draining state.
std::thread start_worker(ExitDeliveryCoordinator& coordinator, std::atomic<bool>& ended,
                         std::vector<ExactRunKey> finish_on_drain = {}) {
  return std::thread([&coordinator, &ended, finish_on_drain] {
    {
      auto tables = coordinator.lock();
      while (tables->state < ExitDeliveryState::Draining) tables.wait_for_change();
    }
    for (const ExactRunKey& run : finish_on_drain) {
      coordinator.complete_delivery(run, DeliveryResult{0, "exited"});
    }
    ended = true;
  });
}

PendingExitDelivery exit_delivery(int64_t process_id, uintptr_t handle, uint64_t sequence) {
  PendingExitDelivery delivery;
  delivery.reason = "exit";
  delivery.payload.kind = DeliveryPayloadKind::Exit;
  delivery.payload.exit = ExitDeliveryExit{process_id, handle, sequence};
  return delivery;
}

TEST(ExitDeliveryShutdown, NothingPendingClosesAtOnceAndJoinsTheWorker) {
  Runtime runtime;
  std::atomic<bool> worker_ended = false;
  runtime.worker.set(start_worker(runtime.coordinator, worker_ended));

  ASSERT_TRUE(begin_exit_delivery_shutdown(runtime.manager));
  EXPECT_EQ(state_of(runtime.coordinator), ExitDeliveryState::Closing);
  // A delivery offered while closing is still taken.
  ASSERT_TRUE(runtime.coordinator.accept_delivery(run_key(9, 1), PendingExitDelivery{}));
  ASSERT_TRUE(runtime.coordinator.complete_delivery(run_key(9, 1), DeliveryResult{}));

  finish_exit_delivery_shutdown(runtime.manager);
  EXPECT_TRUE(worker_ended);
  EXPECT_EQ(state_of(runtime.coordinator), ExitDeliveryState::Closed);
  EXPECT_EQ(runtime.coordinator.accept_delivery(run_key(9, 2), PendingExitDelivery{}).error(),
            "exit delivery coordinator is shut down");
}

TEST(ExitDeliveryShutdown, ADeliveryFinishedDuringTheDrainKeepsItsResult) {
  Runtime runtime;
  auto delivery = exit_delivery(4, 0x10, 1);
  auto waiter = delivery.payload.completion.waiter();
  ASSERT_TRUE(runtime.coordinator.accept_delivery(run_key(4, 7), std::move(delivery)));
  std::atomic<bool> worker_ended = false;
  runtime.worker.set(start_worker(runtime.coordinator, worker_ended, {run_key(4, 7)}));

  ASSERT_TRUE(begin_exit_delivery_shutdown(runtime.manager));
  finish_exit_delivery_shutdown(runtime.manager);
  EXPECT_EQ(waiter.wait(), (DeliveryResult{0, "exited"}));
  EXPECT_EQ(state_of(runtime.coordinator), ExitDeliveryState::Closed);
}

TEST(ExitDeliveryShutdown, WorkLeftAtTheDeadlineIsDroppedAndItsKeyWithdrawn) {
  Runtime runtime;
  ExitDeliveryCoordinator& coordinator = runtime.coordinator;
  auto stuck = exit_delivery(12, 0xbeef, 3);
  const std::string key = exit_delivery_key(*stuck.payload.exit);
  EXPECT_EQ(key, "exit:12:0xbeef:3");
  coordinator.keys.insert(key, "claim", {{{"terminal", "12"}, "viewer"}});
  coordinator.keys.insert("exit:13:0x1:1", "claim", {{{"terminal", "13"}, "viewer"}});
  auto stuck_waiter = stuck.payload.completion.waiter();
  ASSERT_TRUE(coordinator.accept_delivery(run_key(12, 1), std::move(stuck)));
  PendingExitDelivery kill;
  kill.payload.kind = DeliveryPayloadKind::Kill;
  auto kill_waiter = kill.payload.completion.waiter();
  ASSERT_TRUE(coordinator.accept_delivery(run_key(14, 1), std::move(kill)));
  ExitDeliveryPayload queued;
  auto queued_waiter = queued.completion.waiter();
  {
    auto tables = coordinator.lock();
    tables->in_flight_transitions[run_key(12, 1)] = 1;
    tables->second_pending.emplace(run_key(15, 1), std::move(queued));
  }
  std::atomic<bool> worker_ended = false;
  runtime.worker.set(start_worker(coordinator, worker_ended));

  ASSERT_TRUE(begin_exit_delivery_shutdown(runtime.manager));
  finish_exit_delivery_shutdown(runtime.manager);

  EXPECT_EQ(stuck_waiter.wait(), std::nullopt);
  EXPECT_EQ(kill_waiter.wait(), std::nullopt);
  EXPECT_EQ(queued_waiter.wait(), std::nullopt);
  EXPECT_FALSE(coordinator.keys.contains_key(key));
  EXPECT_FALSE(coordinator.keys.contains_reference({"terminal", "12"}));
  EXPECT_TRUE(coordinator.keys.contains_key("exit:13:0x1:1"));
  EXPECT_TRUE(coordinator.keys.contains_reference({"terminal", "13"}));
  auto tables = coordinator.lock();
  EXPECT_TRUE(tables->idle());
  EXPECT_TRUE(tables->in_flight_transitions.empty());
  EXPECT_EQ(tables->state, ExitDeliveryState::Closed);
  EXPECT_TRUE(worker_ended);
}

TEST(ExitDeliveryShutdown, ADeliveryInItsLastStateIsLeftToFinish) {
  Runtime runtime;
  auto finishing = exit_delivery(3, 0x20, 1);
  finishing.progress_state = kDeliveryProgressFinal;
  auto waiter = finishing.payload.completion.waiter();
  ASSERT_TRUE(runtime.coordinator.accept_delivery(run_key(3, 1), std::move(finishing)));
  {
    auto tables = runtime.coordinator.lock();
    tables->drain_deadline = Clock::now();
    tables->state = ExitDeliveryState::Closing;
  }
  // It finishes while the idle wait after the force-close runs.
  std::thread finisher([&] {
    while (state_of(runtime.coordinator) != ExitDeliveryState::ForceClosing) {
      std::this_thread::yield();
    }
    runtime.coordinator.complete_delivery(run_key(3, 1), DeliveryResult{1, "killed"});
  });
  finish_exit_delivery_shutdown(runtime.manager);
  finisher.join();
  EXPECT_EQ(waiter.wait(), (DeliveryResult{1, "killed"}));
  EXPECT_EQ(state_of(runtime.coordinator), ExitDeliveryState::Closed);
}

TEST(ExitDeliveryShutdown, ASecondBeginKeepsTheDeadlineAndAClosedOneOnlyJoins) {
  Runtime runtime;
  ASSERT_TRUE(begin_exit_delivery_shutdown(runtime.manager));
  std::optional<Clock::time_point> first;
  first = runtime.coordinator.lock()->drain_deadline;
  ASSERT_TRUE(first.has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(begin_exit_delivery_shutdown(runtime.manager));
  {
    auto tables = runtime.coordinator.lock();
    EXPECT_EQ(tables->drain_deadline, first);
    EXPECT_EQ(tables->state, ExitDeliveryState::Closing);
  }
  finish_exit_delivery_shutdown(runtime.manager);

  std::atomic<bool> late_worker_ended = false;
  runtime.worker.set(std::thread([&] { late_worker_ended = true; }));
  EXPECT_FALSE(begin_exit_delivery_shutdown(runtime.manager));
  EXPECT_TRUE(late_worker_ended);
  EXPECT_EQ(state_of(runtime.coordinator), ExitDeliveryState::Closed);
}

TEST(ExitDeliveryShutdown, TwoCallersStoppingTheSamplerBothReturnAfterItsJoin) {
  Runtime runtime;
  std::latch release_sampler(1);
  std::atomic<bool> sampler_ended = false;
  ASSERT_TRUE(runtime.sampler.start([&](const std::atomic<bool>& run) {
    while (run.load()) std::this_thread::yield();
    // Stopped: it still takes a while to end, until the test lets it.
    release_sampler.wait();
    sampler_ended = true;
  }));
  runtime.sampler_active = true;

  std::latch both_started(2);
  std::atomic<int> saw_sampler_ended = 0;
  auto caller = [&] {
    both_started.arrive_and_wait();
    (void)begin_exit_delivery_shutdown(runtime.manager);
    if (sampler_ended) ++saw_sampler_ended;
  };
  std::thread first(caller);
  std::thread second(caller);
  // Both callers are inside (or past) the stop before the sampler may end.
  while (!runtime.sampler.closed()) std::this_thread::yield();
  release_sampler.count_down();
  first.join();
  second.join();
  EXPECT_EQ(saw_sampler_ended, 2);
  EXPECT_FALSE(runtime.sampler_active);
  EXPECT_FALSE(runtime.sampler.holds_thread());
  // A closed slot never starts a sampler again.
  EXPECT_FALSE(runtime.sampler.start([](const std::atomic<bool>&) {}));
  finish_exit_delivery_shutdown(runtime.manager);
}

TEST(ExitDeliveryShutdown, AnAbandonedShutdownStillClosesOnTheWayOut) {
  Runtime runtime;
  auto delivery = exit_delivery(5, 0x30, 2);
  auto waiter = delivery.payload.completion.waiter();
  ASSERT_TRUE(runtime.coordinator.accept_delivery(run_key(5, 1), std::move(delivery)));
  std::atomic<bool> worker_ended = false;
  runtime.worker.set(start_worker(runtime.coordinator, worker_ended));
  ASSERT_TRUE(begin_exit_delivery_shutdown(runtime.manager));
  {
    ExitDeliveryCloseGuard guard(runtime.manager);
    // The worker serves until the drain begins; let it go as the finish step would.
    runtime.coordinator.lock()->state = ExitDeliveryState::Draining;
    runtime.coordinator.signal_change();
  }
  EXPECT_EQ(waiter.wait(), std::nullopt);
  EXPECT_TRUE(worker_ended);
  EXPECT_EQ(state_of(runtime.coordinator), ExitDeliveryState::Closed);
}

}  // namespace
}  // namespace plax
