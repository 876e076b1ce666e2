#include "process/manager/lifecycle_tokens.hpp"

#include <gtest/gtest.h>

namespace plax::lifecycle {
namespace {

constexpr int64_t kProcess = 12;

class LifecycleTokensTest : public ::testing::Test {
 protected:
  bool has_claim_entry(const LifecycleClaim& claim) {
    auto tables = exits->lock();
    auto found = tables->claims.find(claim.key());
    return found != tables->claims.end() && found->second == claim.state();
  }
  bool has_pending_delivery(const ExactRunKey& key) {
    return exits->lock()->pending_deliveries.contains(key);
  }

  ExitDeliveryCoordinatorHandle exits = std::make_shared<ExitDeliveryCoordinator>();
  LifecycleCoordinatorHandle lifecycle = std::make_shared<ProcessLifecycleCoordinator>();
  ExactRunIdentity run = std::make_shared<int>(0);
};

TEST_F(LifecycleTokensTest, LastActiveHandleDrainsTheClaimWithoutRemovingIt) {
  ClaimStateHandle state;
  ExactRunKey key;
  {
    LifecycleClaim claim = submit_lifecycle_claim(exits, run, kProcess);
    state = claim.state();
    key = claim.key();
    claim.mark_active();
  }
  EXPECT_TRUE(state->drained);
  EXPECT_EQ(state->active, 0u);
  EXPECT_EQ(state->holders, 0u);
  EXPECT_TRUE(exits->lock()->claims.contains(key));
  EXPECT_TRUE(has_pending_delivery(key));
}

TEST_F(LifecycleTokensTest, LastHolderOfAnUnretainedClaimRemovesItAndItsPendingDelivery) {
  ExactRunKey key;
  {
    LifecycleClaim claim = submit_lifecycle_claim(exits, run, kProcess);
    key = claim.key();
    LifecycleClaim second = claim.share();
    EXPECT_EQ(claim.state()->holders, 2u);
  }
  EXPECT_FALSE(exits->lock()->claims.contains(key));
  EXPECT_FALSE(has_pending_delivery(key));
}

TEST_F(LifecycleTokensTest, LastHolderOfARetainedClaimLeavesItAndWakesNobody) {
  LifecycleClaim claim = submit_lifecycle_claim(exits, run, kProcess);
  const ExactRunKey key = claim.key();
  claim.mark_active();
  claim.hand_back();
  EXPECT_EQ(claim.state()->hand_backs, 1u);
  const uint32_t before = exits->change_count();
  release_lifecycle_claim(claim);
  EXPECT_EQ(exits->change_count(), before);
  EXPECT_TRUE(exits->lock()->claims.contains(key));
  EXPECT_TRUE(has_pending_delivery(key));
}

TEST_F(LifecycleTokensTest, AClaimWhoseEntryWasReplacedRemovesNothing) {
  LifecycleClaim old_claim = submit_lifecycle_claim(exits, run, kProcess);
  LifecycleClaim new_claim = submit_lifecycle_claim(exits, run, kProcess);
  release_lifecycle_claim(old_claim);
  EXPECT_TRUE(has_claim_entry(new_claim));
  EXPECT_TRUE(has_pending_delivery(new_claim.key()));
}

TEST_F(LifecycleTokensTest, OrderedWorkRecordsItsCompletionOnlyWhenArmedAndRegistered) {
  lifecycle->lock()->ordered_work_members.insert(7);
  {
    LifecycleClaim armed = submit_lifecycle_claim(
        exits, run, kProcess, OrderedLifecycleWork(lifecycle, 99, 1, 7, OrderedWorkState::Armed));
    LifecycleClaim disarmed = submit_lifecycle_claim(
        exits, std::make_shared<int>(1), kProcess,
        OrderedLifecycleWork(lifecycle, 55, 2, 7, OrderedWorkState::Disarmed));
    LifecycleClaim unregistered =
        submit_lifecycle_claim(exits, std::make_shared<int>(2), kProcess,
                               OrderedLifecycleWork(lifecycle, 66, 3, 8, OrderedWorkState::Armed));
  }
  auto tables = lifecycle->lock();
  ASSERT_EQ(tables->ordered_work_completions.size(), 1u);
  EXPECT_EQ(tables->ordered_work_completions.at(1).at(7), 99u);
}

TEST_F(LifecycleTokensTest, ExactDeliveryReservationsCountDownToRemoval) {
  std::optional<LifecycleDeliveryReservation> first =
      try_reserve_lifecycle_delivery(lifecycle, kProcess);
  std::optional<LifecycleDeliveryReservation> second =
      try_reserve_lifecycle_delivery(lifecycle, kProcess);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(lifecycle->lock()->delivery_reservations.at(kProcess), 2u);
  first.reset();
  EXPECT_EQ(lifecycle->lock()->delivery_reservations.at(kProcess), 1u);
  release_lifecycle_delivery_reservation(*second);
  EXPECT_FALSE(lifecycle->lock()->delivery_reservations.contains(kProcess));
  // The explicit release already ran: dropping the reservation counts nothing down again.
  lifecycle->lock()->delivery_reservations[kProcess] = 1;
  second.reset();
  EXPECT_EQ(lifecycle->lock()->delivery_reservations.at(kProcess), 1u);

  lifecycle->lock()->closing.insert(kProcess);
  EXPECT_FALSE(try_reserve_lifecycle_delivery(lifecycle, kProcess));
}

TEST_F(LifecycleTokensTest, SharedHoldCountsDownWhenItsLastReferenceGoes) {
  lifecycle->lock()->shared_delivery_holds[kProcess] = 2;
  auto hold = std::make_shared<SharedLifecycleDeliveryHold>(lifecycle, kProcess);
  {
    auto a = LifecycleDeliveryReservation::shared(hold, kProcess);
    auto b = LifecycleDeliveryReservation::shared(hold, kProcess);
    hold.reset();
    EXPECT_EQ(lifecycle->lock()->shared_delivery_holds.at(kProcess), 2u);
  }
  EXPECT_EQ(lifecycle->lock()->shared_delivery_holds.at(kProcess), 1u);
}

TEST_F(LifecycleTokensTest, ExactControlReleaseLeavesANewerReservationsEntry) {
  auto registry = std::make_shared<ExactControlRegistry>();
  std::optional<ExactControlReservation> older =
      reserve_exact_control(registry, kProcess, std::make_shared<int>(0));
  ExactControlReservation newer =
      reserve_exact_control(registry, kProcess, std::make_shared<int>(1));
  const uint32_t before = registry->wake.read();
  older.reset();
  EXPECT_NE(registry->wake.read(), before);
  ASSERT_TRUE(registry->entries.contains(kProcess));
  EXPECT_EQ(registry->entries.at(kProcess).token, newer.token());
  release_exact_control_reservation(kProcess, newer);
  EXPECT_FALSE(newer.active());
  EXPECT_FALSE(registry->entries.contains(kProcess));
}

}  // namespace
}  // namespace plax::lifecycle
