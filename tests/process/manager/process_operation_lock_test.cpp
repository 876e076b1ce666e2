#include "process/manager/process_operation_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace plax {
namespace {

constexpr int64_t kProcess = 41;

class OperationLockTest : public ::testing::Test {
 protected:
  uint64_t depth_of(int64_t process_id) {
    auto tables = coordinator->lock();
    auto found = tables->operation_holders.find(process_id);
    return found == tables->operation_holders.end() ? 0 : found->second.depth;
  }
  std::thread::id owner_of(int64_t process_id) {
    auto tables = coordinator->lock();
    return tables->operation_holders.at(process_id).owner;
  }
  // Returns once a thread sleeps waiting for the lock of `process_id` (going to sleep
  // changes no table, so this polls).
  void wait_for_waiter(int64_t process_id) {
    while (!coordinator->lock()->operation_waiters.contains(process_id)) {
      std::this_thread::yield();
    }
  }

  LifecycleCoordinatorHandle coordinator = std::make_shared<ProcessLifecycleCoordinator>();
};

TEST_F(OperationLockTest, ReentrantOnOneThreadAndExclusiveAcrossThreads) {
  std::atomic<bool> second_holds{false};
  std::jthread second;
  {
    ProcessOperationGuard outer = acquire_process_operation_lock(coordinator, kProcess, false);
    {
      ProcessOperationGuard inner = acquire_process_operation_lock(coordinator, kProcess, false);
      EXPECT_EQ(depth_of(kProcess), 2u);
      second = std::jthread([&] {
        ProcessOperationGuard guard = acquire_process_operation_lock(coordinator, kProcess, false);
        second_holds = true;
      });
      wait_for_waiter(kProcess);
    }
    // One level released: still this thread's, at depth 1, and the waiter still waits.
    EXPECT_EQ(depth_of(kProcess), 1u);
    EXPECT_EQ(owner_of(kProcess), std::this_thread::get_id());
    EXPECT_FALSE(second_holds);
    EXPECT_FALSE(outer.interrupted());
  }
  // The last level is gone; the second thread takes and releases it.
  auto tables = coordinator->lock();
  while (tables->operation_holders.contains(kProcess) || !second_holds) tables.wait_for_change();
  EXPECT_TRUE(second_holds);
}

TEST_F(OperationLockTest, OtherProcessesAreNotBlocked) {
  ProcessOperationGuard first = acquire_process_operation_lock(coordinator, 1, false);
  std::jthread other(
      [&] { ProcessOperationGuard g = acquire_process_operation_lock(coordinator, 2, false); });
  other.join();
  EXPECT_EQ(depth_of(2), 0u);
  EXPECT_EQ(depth_of(1), 1u);
}

// A preempting waiter interrupts the holder unless the process is closing; a plain waiter
// never does.
TEST_F(OperationLockTest, PreemptionSetsTheHoldersTokenUnlessClosing) {
  struct Case {
    bool preempt;
    bool closing;
    bool interrupted;
  };
  for (const Case& c :
       {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
    SCOPED_TRACE(::testing::Message() << "preempt=" << c.preempt << " closing=" << c.closing);
    if (c.closing) coordinator->lock()->closing.insert(kProcess);
    OperationInterruptToken token;
    std::jthread waiter;
    {
      ProcessOperationGuard holder = acquire_process_operation_lock(coordinator, kProcess, false);
      token = holder.interrupt_token();
      waiter = std::jthread([&, preempt = c.preempt] {
        ProcessOperationGuard g = acquire_process_operation_lock(coordinator, kProcess, preempt);
        // The waiter gets a fresh token once the holder is gone.
        EXPECT_NE(g.interrupt_token(), token);
        EXPECT_FALSE(g.interrupted());
      });
      // The waiter checks the holder before it first sleeps.
      wait_for_waiter(kProcess);
      EXPECT_EQ(holder.interrupted(), c.interrupted);
    }
    waiter.join();
    EXPECT_EQ(token->load(), c.interrupted);
    coordinator->lock()->closing.clear();
  }
}

TEST_F(OperationLockTest, ReleaseByAnotherThreadChangesNothingButWakesWaiters) {
  ProcessOperationGuard guard = acquire_process_operation_lock(coordinator, kProcess, false);
  std::thread::id stranger;
  std::jthread([&] { stranger = std::this_thread::get_id(); }).join();
  const uint32_t before = coordinator->change_count();
  release_process_operation_lock(*coordinator, kProcess, stranger);
  EXPECT_NE(coordinator->change_count(), before);
  EXPECT_EQ(depth_of(kProcess), 1u);
  EXPECT_EQ(owner_of(kProcess), std::this_thread::get_id());
}

TEST_F(OperationLockTest, EnterRefusesAnotherThreadWithoutChangingTheHolder) {
  LifecycleTables tables;
  std::thread::id other;
  std::jthread([&] { other = std::this_thread::get_id(); }).join();
  auto first = enter_process_operation(tables, kProcess, std::this_thread::get_id());
  ASSERT_TRUE(first);
  EXPECT_FALSE(enter_process_operation(tables, kProcess, other));
  auto again = enter_process_operation(tables, kProcess, std::this_thread::get_id());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(tables.operation_holders.at(kProcess).depth, 2u);
}

}  // namespace
}  // namespace plax
