#include "process/pty/input_admission/automated_input_reservation.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

using namespace std::chrono_literals;

PtyWriterHandle admission_only() { return PtyWriterHandle{}; }

HumanComposition composition(PtyInstant deadline, bool uncertain) {
  return HumanComposition{"ls", deadline, PtyCancellationToken::make(false), uncertain};
}

TEST(AutomatedInputReservation, OneAutomatedInputAtATimeAndFreedWhenEnded) {
  PtyWriterHandle handle = admission_only();
  const PtyInstant now = PtyClock::now();
  auto first = reserve_automated_input(handle, false, nullptr, now);
  ASSERT_TRUE(first.has_value());
  auto second = reserve_automated_input(handle, false, nullptr, now);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), AutomatedInputRefusal::InFlight);
  end_input_operation(*first);
  EXPECT_TRUE(first->finished);
  EXPECT_TRUE(reserve_automated_input(handle, false, nullptr, now).has_value());
}

TEST(AutomatedInputReservation, HumanCompositionAndActivityHoldAutomationBack) {
  const PtyInstant now = PtyClock::now();
  {
    PtyWriterHandle handle = admission_only();
    handle.admission->lock()->composing = composition(now + 5s, false);
    auto refused = reserve_automated_input(handle, false, nullptr, now);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), AutomatedInputRefusal::HumanActive);
  }
  {
    PtyWriterHandle handle = admission_only();
    handle.admission->lock()->human_activity_flags = 1;
    EXPECT_EQ(reserve_automated_input(handle, false, nullptr, now).error(),
              AutomatedInputRefusal::HumanActive);
  }
}

TEST(AutomatedInputReservation, ExpiredCompositionEndsAndMayLeaveInputUncertain) {
  PtyWriterHandle handle = admission_only();
  const PtyInstant now = PtyClock::now();
  auto pending = composition(now, true);
  auto token = pending.token;
  handle.admission->lock()->composing = std::move(pending);
  auto refused = reserve_automated_input(handle, false, nullptr, now);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AutomatedInputRefusal::Uncertain);
  EXPECT_TRUE(token->is_cancelled());
  EXPECT_FALSE(handle.admission->lock()->composing.has_value());
  // An interaction forces its way through uncertain input.
  auto forced = reserve_automated_input(handle, true, nullptr, now);
  ASSERT_TRUE(forced.has_value());
  EXPECT_TRUE(forced->interaction);
}

TEST(AutomatedInputReservation, ForceEndsACompositionBeforeItsDeadline) {
  PtyWriterHandle handle = admission_only();
  const PtyInstant now = PtyClock::now();
  handle.admission->lock()->composing = composition(now + 60s, false);
  EXPECT_TRUE(reserve_automated_input(handle, true, nullptr, now).has_value());
}

TEST(AutomatedInputReservation, EndingAnOldReservationKeepsTheNewerOne) {
  PtyWriterHandle handle = admission_only();
  const PtyInstant now = PtyClock::now();
  auto old = reserve_automated_input(handle, false, nullptr, now);
  ASSERT_TRUE(old.has_value());
  handle.admission->lock()->automated_in_flight = PtyCancellationToken::make(false);
  end_input_operation(*old);
  EXPECT_NE(handle.admission->lock()->automated_in_flight, nullptr);
}

TEST(AutomatedInputReservation, ParentCancellationReachesTheTokenUntilDetached) {
  PtyWriterHandle handle = admission_only();
  auto parent = PtyCancellationToken::make(false);
  auto reservation = reserve_automated_input(handle, false, parent, PtyClock::now());
  ASSERT_TRUE(reservation.has_value());
  reservation->token->detach();
  parent->cancel();
  EXPECT_FALSE(reservation->token->is_cancelled());
}

}  // namespace
}  // namespace plax
