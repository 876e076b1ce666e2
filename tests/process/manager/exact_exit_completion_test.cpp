#include "process/manager/exact_exit_completion.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace plax {
namespace {

constexpr int64_t kProcess = 21;

/// Exit handling that answers with a fixed result, optionally holding the first call until
/// the test lets it go.
class ScriptedHandler : public ExitClaimHandler {
 public:
  ExitClaimResult process_exit_claim(InFlightExitClaim& claim) override {
    ++calls;
    if (hold) {
      entered.count_down();
      release.wait();
    }
    if (std::holds_alternative<ExitClaimOwnedTransition>(result) && !claim.transition()) {
      claim.set_transition(1);
    }
    return result;
  }
  bool record_agent_session_observation(const InFlightExitClaim&) override { return recorded; }

  ExitClaimResult result = ExitClaimDelivered{0};
  bool recorded = true;
  bool hold = false;
  std::atomic<int> calls{0};
  std::latch entered{1};
  std::latch release{1};
};

class ExactExitCompletionTest : public ::testing::Test {
 protected:
  ExactExitRequest request(ExactExitSource source,
                           std::optional<lifecycle::LifecycleClaim> capability = std::nullopt) {
    ExactExitRequest r;
    r.process_id = kProcess;
    r.run = run;
    r.source = source;
    r.reason = "manager-stop";
    if (capability) r.capability.emplace(std::move(*capability));
    return r;
  }
  ExactRunKey key() const { return {kProcess, run.get()}; }

  ExitDeliveryCoordinatorHandle exits = std::make_shared<ExitDeliveryCoordinator>();
  LifecycleCoordinatorHandle lifecycle = std::make_shared<ProcessLifecycleCoordinator>();
  ExactRunIdentity run = std::make_shared<int>(0);
  ScriptedHandler handler;
};

TEST_F(ExactExitCompletionTest, CapabilityFromAStartFailsAndIsReleased) {
  auto claim = lifecycle::submit_lifecycle_claim(exits, run, kProcess);
  auto outcome = complete_exact_exit(exits, lifecycle, handler,
                                     request(ExactExitSource::Start, std::move(claim)));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(),
            "Could not complete exact exit for process 21: manager capability used by non-manager "
            "source");
  EXPECT_FALSE(exits->lock()->claims.contains(key()));
  EXPECT_EQ(handler.calls, 0);
}

TEST_F(ExactExitCompletionTest, ManagerCapabilityCompletesItsPendingDeliveryOnce) {
  struct Case {
    const char* name;
    bool recorded;
    ExactExitOutcome outcome;
  };
  for (const Case& c : {Case{"recorded", true, ExactExitOutcome::Completed},
                        Case{"not recorded", false, ExactExitOutcome::RolledBack}}) {
    SCOPED_TRACE(c.name);
    handler.result = ExitClaimOwnedTransition{};
    handler.recorded = c.recorded;
    auto claim = lifecycle::submit_lifecycle_claim(exits, run, kProcess);
    claim.mark_active();
    auto outcome = complete_exact_exit(exits, lifecycle, handler,
                                       request(ExactExitSource::Manager, std::move(claim)));
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(*outcome, c.outcome);
    auto tables = exits->lock();
    EXPECT_FALSE(tables->outcome_slots.contains(key()));
    EXPECT_FALSE(tables->in_flight_transitions.contains(key()));
    // A rolled-back completion puts the delivery back for the next caller.
    EXPECT_EQ(tables->pending_deliveries.contains(key()), !c.recorded);
    if (!c.recorded) {
      EXPECT_EQ(tables->pending_deliveries.at(key()).reason, "manager-stop");
    }
    tables->pending_deliveries.clear();
    tables->claims.clear();
  }
}

TEST_F(ExactExitCompletionTest, ClaimWithoutActiveHoldIsFenced) {
  auto claim = lifecycle::submit_lifecycle_claim(exits, run, kProcess);
  auto outcome = complete_exact_exit(exits, lifecycle, handler,
                                     request(ExactExitSource::Manager, std::move(claim)));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(),
            "Could not complete exact exit for process 21: process lifecycle delivery is fenced");
}

TEST_F(ExactExitCompletionTest, SecondManagerCallWaitsForTheFirstAndFindsItSettled) {
  exits->lock()->outcome_slots[key()] = DeliveryOutcome{std::nullopt, nullptr, 4};
  handler.hold = true;
  std::expected<ExactExitOutcome, AppError> first = ExactExitOutcome::RolledBack;
  std::jthread first_call([&] {
    first = complete_exact_exit(exits, lifecycle, handler, request(ExactExitSource::Manager));
  });
  handler.entered.wait();
  EXPECT_TRUE(std::holds_alternative<InFlightOutcome>(exits->lock()->outcome_slots.at(key())));
  std::expected<ExactExitOutcome, AppError> second = ExactExitOutcome::RolledBack;
  std::jthread second_call([&] {
    second = complete_exact_exit(exits, lifecycle, handler, request(ExactExitSource::Manager));
  });
  handler.release.count_down();
  first_call.join();
  second_call.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, ExactExitOutcome::NothingToComplete);
  EXPECT_EQ(*second, ExactExitOutcome::NothingToComplete);
  EXPECT_EQ(handler.calls, 1);
  EXPECT_TRUE(exits->lock()->outcome_slots.empty());
}

TEST_F(ExactExitCompletionTest, StartReturnsAtOnceOnAMarkerWithItsFirstFlagAndTransitionZero) {
  {
    auto tables = exits->lock();
    tables->outcome_slots[key()] = InFlightOutcome{true, false};
    tables->in_flight_transitions[key()] = 0;
  }
  auto outcome = complete_exact_exit(exits, lifecycle, handler, request(ExactExitSource::Start));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, ExactExitOutcome::NothingToComplete);
  EXPECT_TRUE(exits->lock()->outcome_slots.contains(key()));
  EXPECT_EQ(handler.calls, 0);
}

TEST_F(ExactExitCompletionTest, StartWhoseReservationFailsLeavesNoMarker) {
  lifecycle->lock()->closing.insert(kProcess);
  auto outcome = complete_exact_exit(exits, lifecycle, handler, request(ExactExitSource::Start));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(),
            "Could not complete exact exit for process 21: process lifecycle delivery is fenced");
  auto tables = exits->lock();
  EXPECT_TRUE(tables->outcome_slots.empty());
  EXPECT_TRUE(tables->in_flight_transitions.empty());
  EXPECT_EQ(handler.calls, 0);
}

TEST_F(ExactExitCompletionTest, StartHoldsItsReservationWhileTheExitHandlingRuns) {
  struct Probe : ScriptedHandler {
    ExitClaimResult process_exit_claim(InFlightExitClaim& claim) override {
      reserved_during = lifecycle->lock()->delivery_reservations.contains(kProcess) &&
                        claim.reservation.has_value();
      return ExitClaimDelivered{0};
    }
    LifecycleCoordinatorHandle lifecycle;
    bool reserved_during = false;
  } probe;
  probe.lifecycle = lifecycle;
  auto outcome = complete_exact_exit(exits, lifecycle, probe, request(ExactExitSource::Start));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(probe.reserved_during);
  EXPECT_FALSE(lifecycle->lock()->delivery_reservations.contains(kProcess));
  EXPECT_TRUE(exits->lock()->outcome_slots.empty());
}

TEST_F(ExactExitCompletionTest, ShutDownCoordinatorRefusesTheManager) {
  exits->lock()->state = ExitDeliveryState::Draining;
  auto claim = lifecycle::submit_lifecycle_claim(exits, run, kProcess);
  claim.mark_active();
  auto outcome = complete_exact_exit(exits, lifecycle, handler,
                                     request(ExactExitSource::Manager, std::move(claim)));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(),
            "Could not complete exact exit for process 21: exit delivery coordinator is shut down");
}

}  // namespace
}  // namespace plax
