#include "process/manager/run_lifecycle/lifecycle_delivery.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "process/manager/active_start.hpp"

namespace plax::lifecycle {
namespace {

class LifecycleDelivery : public testing::Test {
 protected:
  uint64_t reservations(int64_t process_id) {
    auto tables = lifecycle->lock();
    auto found = tables->delivery_reservations.find(process_id);
    return found == tables->delivery_reservations.end() ? 0 : found->second;
  }
  uint64_t active(int64_t process_id) {
    auto tables = lifecycle->lock();
    auto found = tables->shared_delivery_holds.find(process_id);
    return found == tables->shared_delivery_holds.end() ? 0 : found->second;
  }

  LifecycleCoordinatorHandle lifecycle = std::make_shared<ProcessLifecycleCoordinator>();
};

TEST_F(LifecycleDelivery, AFencedProcessGetsNoReservationAndNoCount) {
  lifecycle->lock()->closing.insert(3);
  EXPECT_FALSE(try_reserve_lifecycle_delivery(lifecycle, 3).has_value());
  EXPECT_FALSE(reserve_lifecycle_delivery(lifecycle, 3).has_value());
  EXPECT_EQ(reservations(3), 0u);
  EXPECT_FALSE(has_lifecycle_activity(*lifecycle->lock(), 3));
}

TEST_F(LifecycleDelivery, ActivationMovesOneReservationToTheActiveCount) {
  auto first = try_reserve_lifecycle_delivery(lifecycle, 3);
  auto second = try_reserve_lifecycle_delivery(lifecycle, 3);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(reservations(3), 2u);
  {
    ActiveLifecycleDelivery delivery = activate_lifecycle_delivery(lifecycle, *first);
    EXPECT_FALSE(first->armed());
    EXPECT_EQ(reservations(3), 1u);
    EXPECT_EQ(active(3), 1u);
    EXPECT_TRUE(has_lifecycle_activity(*lifecycle->lock(), 3));
  }
  EXPECT_EQ(active(3), 0u);
  second.reset();
  EXPECT_EQ(reservations(3), 0u);
  EXPECT_FALSE(has_lifecycle_activity(*lifecycle->lock(), 3));
}

TEST_F(LifecycleDelivery, ActivatingNowDeclinesWhileAStartOrABlockHolds) {
  auto reservation = try_reserve_lifecycle_delivery(lifecycle, 3);
  ASSERT_TRUE(reservation);
  {
    ActiveStart start(*lifecycle, 3);
    EXPECT_FALSE(activate_lifecycle_delivery_now(lifecycle, *reservation).has_value());
    EXPECT_TRUE(reservation->armed());
  }
  lifecycle->lock()->activation_blocks.insert(3);
  EXPECT_FALSE(activate_lifecycle_delivery_now(lifecycle, *reservation).has_value());
  lifecycle->lock()->activation_blocks.erase(3);
  EXPECT_TRUE(activate_lifecycle_delivery_now(lifecycle, *reservation).has_value());
}

TEST_F(LifecycleDelivery, TheWaitingFormProceedsOnceTheStartIsReleased) {
  auto start = std::make_unique<ActiveStart>(*lifecycle, 3);
  std::atomic<bool> delivered{false};
  std::thread deliverer([&] {
    auto delivery = reserve_lifecycle_delivery(lifecycle, 3);
    delivered = delivery.has_value();
  });
  // The deliverer has reserved and is waiting on the start.
  {
    auto tables = lifecycle->lock();
    while (!tables->delivery_reservations.contains(3)) tables.wait_for_change();
  }
  EXPECT_FALSE(delivered.load());
  start.reset();
  deliverer.join();
  EXPECT_TRUE(delivered.load());
  EXPECT_EQ(reservations(3), 0u);
}

TEST_F(LifecycleDelivery, OnlyTheThreadThatOwnsTheStartMayReserveAsStarter) {
  ActiveStart start(*lifecycle, 3);
  EXPECT_TRUE(holds_active_start(3, *lifecycle->lock(), 3));
  EXPECT_FALSE(holds_active_start(3, *lifecycle->lock(), 4));
  std::optional<ActiveLifecycleDelivery> elsewhere;
  std::thread other([&] { elsewhere = reserve_lifecycle_delivery_as_starter(lifecycle, 3, 3); });
  other.join();
  EXPECT_FALSE(elsewhere.has_value());
  EXPECT_EQ(reservations(3), 0u);

  // The owner is not held back by its own start, nor by the fences.
  lifecycle->lock()->closing.insert(3);
  auto own = reserve_lifecycle_delivery_as_starter(lifecycle, 3, 3);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(active(3), 1u);
}

TEST_F(LifecycleDelivery, AStarterThatLosesItsStartWhileBlockedGetsNothing) {
  auto start = std::make_unique<ActiveStart>(*lifecycle, 3);
  lifecycle->lock()->activation_blocks.insert(3);
  std::optional<ActiveLifecycleDelivery> result = ActiveLifecycleDelivery{};
  std::thread drop_start([&] {
    {
      auto tables = lifecycle->lock();
      while (!tables->delivery_reservations.contains(3)) tables.wait_for_change();
    }
    start.reset();
  });
  result = reserve_lifecycle_delivery_as_starter(lifecycle, 3, 3);
  drop_start.join();
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(reservations(3), 0u);
}

TEST_F(LifecycleDelivery, ActivatingTwiceStopsTheProgram) {
  auto reservation = try_reserve_lifecycle_delivery(lifecycle, 3);
  ASSERT_TRUE(reservation);
  auto delivery = activate_lifecycle_delivery(lifecycle, *reservation);
  EXPECT_DEATH(activate_lifecycle_delivery(lifecycle, *reservation),
               "lifecycle delivery activation requires its exact live reservation");
}

}  // namespace
}  // namespace plax::lifecycle
