#include "process/pty/input_admission/input_operation_guard.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

using namespace std::chrono_literals;

PtyWriterHandle admission_only() { return PtyWriterHandle{}; }

HumanComposition composition(PtyInstant deadline, bool uncertain) {
  return HumanComposition{"ls", deadline, PtyCancellationToken::make(false), uncertain};
}

TEST(InputOperationGuard, OneAutomatedInputAtATimeAndFreedWhenEnded) {
  PtyWriterHandle handle = admission_only();
  const PtyInstant now = PtyClock::now();
  auto first = begin_input_operation(handle, false, nullptr, now);
  ASSERT_TRUE(first.has_value());
  auto second = begin_input_operation(handle, false, nullptr, now);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), InputOperationRefusal::CurrentOperation);
  end_input_operation(*first);
  EXPECT_TRUE(first->ended);
  EXPECT_TRUE(first->token->is_cancelled());
  EXPECT_TRUE(begin_input_operation(handle, false, nullptr, now).has_value());
}

TEST(InputOperationGuard, HumanCompositionAndActivityHoldAutomationBack) {
  const PtyInstant now = PtyClock::now();
  {
    PtyWriterHandle handle = admission_only();
    handle.admission->lock()->composing = composition(now + 5s, false);
    auto refused = begin_input_operation(handle, false, nullptr, now);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), InputOperationRefusal::InFlight);
  }
  {
    PtyWriterHandle handle = admission_only();
    handle.admission->lock()->in_flight_turns = 1;
    EXPECT_EQ(begin_input_operation(handle, false, nullptr, now).error(),
              InputOperationRefusal::InFlight);
  }
}

TEST(InputOperationGuard, ExpiredCompositionEndsAndMayLeaveInputUncertain) {
  PtyWriterHandle handle = admission_only();
  const PtyInstant now = PtyClock::now();
  auto pending = composition(now, true);
  auto token = pending.token;
  handle.admission->lock()->composing = std::move(pending);
  auto refused = begin_input_operation(handle, false, nullptr, now);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), InputOperationRefusal::Uncertain);
  EXPECT_TRUE(token->is_cancelled());
  EXPECT_FALSE(handle.admission->lock()->composing.has_value());
  // An interaction forces its way through uncertain input.
  auto forced = begin_input_operation(handle, true, nullptr, now);
  ASSERT_TRUE(forced.has_value());
  EXPECT_TRUE(forced->override_flag);
}

TEST(InputOperationGuard, ForceEndsACompositionBeforeItsDeadline) {
  PtyWriterHandle handle = admission_only();
  const PtyInstant now = PtyClock::now();
  handle.admission->lock()->composing = composition(now + 60s, false);
  EXPECT_TRUE(begin_input_operation(handle, true, nullptr, now).has_value());
}

TEST(InputOperationGuard, EndingAnOldReservationKeepsTheNewerOne) {
  PtyWriterHandle handle = admission_only();
  const PtyInstant now = PtyClock::now();
  auto old = begin_input_operation(handle, false, nullptr, now);
  ASSERT_TRUE(old.has_value());
  handle.admission->lock()->automated_in_flight = PtyCancellationToken::make(false);
  end_input_operation(*old);
  EXPECT_NE(handle.admission->lock()->automated_in_flight, nullptr);
}

TEST(InputOperationGuard, ParentCancellationReachesTheTokenUntilDetached) {
  PtyWriterHandle handle = admission_only();
  auto parent = PtyCancellationToken::make(false);
  auto reservation = begin_input_operation(handle, false, parent, PtyClock::now());
  ASSERT_TRUE(reservation.has_value());
  reservation->token->detach();
  parent->cancel();
  EXPECT_FALSE(reservation->token->is_cancelled());
}

}  // namespace
}  // namespace plax
