#include "process/manager/auto_restart/auto_restart_ledger.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/manager/run_lifecycle/lifecycle_delivery.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

class AutoRestartLedgerTest : public testing::Test {
 protected:
  AutoRestartAdmission admit(int64_t process_id, const std::string& root,
                             AutoRestartClock::duration at) {
    return ledger.admit(process_id, root, t0 + at);
  }

  /// A real active lifecycle delivery of process 1.
  LifecycleDeliveryHandle active_delivery() {
    auto delivery = lifecycle::reserve_lifecycle_delivery(lifecycle, 1);
    EXPECT_TRUE(delivery.has_value());
    return delivery.value_or(nullptr);
  }

  bool delivery_active() { return lifecycle->lock()->shared_delivery_holds.contains(1); }

  LifecycleCoordinatorHandle lifecycle = std::make_shared<ProcessLifecycleCoordinator>();

  const AutoRestartClock::time_point t0 = AutoRestartClock::time_point{} + 1000h;
  AutoRestartLedger ledger;
};

constexpr auto kAdmitted = AutoRestartAdmission::Admitted;
constexpr auto kExhausted = AutoRestartAdmission::Exhausted;

TEST_F(AutoRestartLedgerTest, TenRestartsFitInAWindowAndTheOldestAgesOut) {
  for (int i = 0; i < 10; ++i) EXPECT_EQ(admit(1, fmt::format("exit-{}", i), i * 1s), kAdmitted);
  EXPECT_EQ(admit(1, "exit-10", 14s), kExhausted);
  EXPECT_EQ(ledger.counted_restarts(1), 10u);  // a refusal is not counted
  EXPECT_EQ(admit(1, "exit-11", 60500ms), kAdmitted);
  EXPECT_EQ(ledger.counted_restarts(1), 10u);
}

TEST_F(AutoRestartLedgerTest, ARestartExactlyOneWindowOldStillCounts) {
  for (int i = 0; i < 10; ++i) EXPECT_EQ(admit(1, fmt::format("exit-{}", i), 0s), kAdmitted);
  EXPECT_EQ(admit(1, "at-60s", 60s), kExhausted);
  EXPECT_EQ(admit(1, "just-after", 60s + 1ns), kAdmitted);
}

TEST_F(AutoRestartLedgerTest, FailedLaunchesCountAndProcessesAreCountedApart) {
  for (int i = 0; i < 10; ++i) {
    const std::string root = fmt::format("exit-{}", i);
    ASSERT_EQ(admit(1, root, i * 1s), kAdmitted);
    ledger.mark_staged(1, root);
    ledger.abandon(1, root);  // the launch failed
  }
  EXPECT_EQ(admit(1, "exit-10", 11s), kExhausted);
  EXPECT_EQ(admit(2, "exit-0", 11s), kAdmitted);
  EXPECT_EQ(ledger.counted_restarts(2), 1u);
}

TEST_F(AutoRestartLedgerTest, AnInstantFromTheFutureIsNotOld) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(admit(1, fmt::format("exit-{}", i), 90s), kAdmitted);
  // The clock reads earlier than the recorded instants: their age is zero, not negative.
  EXPECT_EQ(admit(1, "earlier", 10s), kExhausted);
}

TEST_F(AutoRestartLedgerTest, AnUnactivatedLaunchReturnsToAdmittedWithoutCountingAgain) {
  ASSERT_EQ(admit(1, "exit-1", 0s), kAdmitted);
  ledger.mark_staged(1, "exit-1");
  ASSERT_TRUE(std::holds_alternative<RestartStaged>(ledger.lookup(1, "exit-1")->state));
  ledger.return_to_admitted(1, "exit-1");
  auto view = ledger.lookup(1, "exit-1");
  ASSERT_TRUE(view);
  EXPECT_TRUE(std::holds_alternative<RestartAdmitted>(view->state));
  EXPECT_FALSE(view->finished);
  EXPECT_EQ(ledger.counted_restarts(1), 1u);
}

TEST_F(AutoRestartLedgerTest, AnOutcomeIsHandedToTheDeliveryOnce) {
  ASSERT_EQ(admit(1, "exit-1", 0s), kAdmitted);
  auto delivery = active_delivery();
  std::weak_ptr<lifecycle::SharedLifecycleDeliveryHold> watch = delivery;

  LifecycleDeliveryHandle slot;
  EXPECT_FALSE(ledger.finish(1, "exit-1", slot));  // nothing to hand yet
  EXPECT_FALSE(ledger.lookup(1, "exit-1")->finished);

  RestartStarted started;
  started.child_pid = 4242;
  ASSERT_TRUE(ledger.store_outcome(1, "exit-1", started, delivery));
  delivery.reset();
  EXPECT_TRUE(ledger.lookup(1, "exit-1")->holds_lifecycle_delivery);

  LifecycleDeliveryHandle taken = active_delivery();
  EXPECT_FALSE(ledger.finish(1, "exit-1", taken));  // the caller's slot is full
  EXPECT_TRUE(ledger.finish(1, "exit-1", slot));
  EXPECT_EQ(slot.get(), watch.lock().get());

  // A later run of the delivery: already handed over, and the slot is left alone.
  LifecycleDeliveryHandle again;
  EXPECT_TRUE(ledger.finish(1, "exit-1", again));
  EXPECT_EQ(again, nullptr);
  auto view = ledger.lookup(1, "exit-1");
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->finished);
  EXPECT_EQ(std::get<RestartStarted>(view->state).child_pid, 4242u);

  // A finished record takes no further delivery: it is released at once.
  auto late = active_delivery();
  std::weak_ptr<lifecycle::SharedLifecycleDeliveryHold> late_watch = late;
  EXPECT_FALSE(ledger.store_delivery(1, "exit-1", std::move(late)));
  EXPECT_TRUE(late_watch.expired());
}

TEST_F(AutoRestartLedgerTest, AnExhaustedRecordKeepsItsOutputAndDelivery) {
  for (int i = 0; i < 10; ++i) admit(1, fmt::format("exit-{}", i), 0s);
  ASSERT_EQ(admit(1, "over", 1s), kExhausted);
  EXPECT_FALSE(
      ledger.store_exhausted_output(1, "exit-0", std::make_shared<TerminalDeliveryBatch>()));
  TerminalDeliveryBatch batch;
  batch.snapshot_required = true;
  batch.invalidation_targets.push_back({"attach-1", 1, 4});
  auto output = std::make_shared<const TerminalDeliveryBatch>(std::move(batch));
  EXPECT_TRUE(ledger.store_exhausted_output(1, "over", output));
  EXPECT_TRUE(ledger.store_delivery(1, "over", active_delivery()));
  EXPECT_FALSE(ledger.store_delivery(1, "over", active_delivery()));  // holds one
  auto view = ledger.lookup(1, "over");
  ASSERT_TRUE(view);
  EXPECT_EQ(std::get<RestartExhausted>(view->state).output, output);
}

TEST_F(AutoRestartLedgerTest, AbandoningReleasesTheDeliveryAndUnknownRootsChangeNothing) {
  ASSERT_EQ(admit(1, "exit-1", 0s), kAdmitted);
  auto delivery = active_delivery();
  std::weak_ptr<lifecycle::SharedLifecycleDeliveryHold> watch = delivery;
  ASSERT_TRUE(ledger.store_delivery(1, "exit-1", std::move(delivery)));

  ledger.abandon(1, "unknown");
  ledger.abandon(9, "exit-1");
  EXPECT_FALSE(watch.expired());
  EXPECT_FALSE(ledger.lookup(1, "exit-1")->finished);

  EXPECT_TRUE(delivery_active());
  ledger.abandon(1, "exit-1");
  EXPECT_TRUE(watch.expired());
  // Released: the lifecycle coordinator no longer counts the delivery as in flight.
  EXPECT_FALSE(delivery_active());
  auto view = ledger.lookup(1, "exit-1");
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->finished);
  EXPECT_TRUE(std::holds_alternative<RestartAbandoned>(view->state));
  EXPECT_EQ(ledger.lookup(1, "unknown"), std::nullopt);
}

TEST_F(AutoRestartLedgerTest, FinishedHistoryIsBoundedAndUnfinishedRecordsStayInPlace) {
  // r0, r36 and r72 stay unfinished; the 70 others are given up one by one.
  for (int i = 0; i <= 72; ++i) admit(1, fmt::format("r{}", i), i * 61s);
  for (int i = 1; i < 72; ++i) {
    if (i != 36) ledger.abandon(1, fmt::format("r{}", i));
  }
  std::vector<std::string> expected{"r0"};
  for (int i = 7; i <= 72; ++i) expected.push_back(fmt::format("r{}", i));
  EXPECT_EQ(ledger.attempt_roots(1), expected);
}

TEST_F(AutoRestartLedgerTest, EntriesOfUnregisteredProcessesAreForgotten) {
  admit(1, "a", 0s);
  admit(2, "b", 0s);
  ledger.retain_processes({2});
  EXPECT_EQ(ledger.lookup(1, "a"), std::nullopt);
  EXPECT_EQ(ledger.counted_restarts(1), 0u);
  EXPECT_TRUE(ledger.lookup(2, "b"));
}

}  // namespace
}  // namespace plax
