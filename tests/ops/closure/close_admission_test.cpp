#include "ops/closure/close_admission.hpp"

#include <gtest/gtest.h>

#include "process/manager/process_manager.hpp"

namespace plax {
namespace {

TEST(CloseAdmission, OneCloseAtATimePerProcessAndADroppedAdmissionFreesIt) {
  ProcessManager manager = new_process_manager();
  {
    auto first = admit_process_close(manager.lifecycle, 7);
    ASSERT_TRUE(first);
    auto second = admit_process_close(manager.lifecycle, 7);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "Process 7 already has a close operation in progress");
    // Another process is admitted beside it, under a token of its own.
    auto other = admit_process_close(manager.lifecycle, 8);
    ASSERT_TRUE(other);
    EXPECT_NE(other->token(), first->token());
    EXPECT_EQ(manager.lifecycle->lock()->live_tokens.size(), 2u);
  }
  EXPECT_TRUE(manager.lifecycle->lock()->close_admissions.empty());
  EXPECT_TRUE(manager.lifecycle->lock()->live_tokens.empty());
  EXPECT_TRUE(admit_process_close(manager.lifecycle, 7));
}

TEST(CloseAdmission, AMovedAdmissionIsReleasedOnceByItsLastHolder) {
  ProcessManager manager = new_process_manager();
  auto admitted = admit_process_close(manager.lifecycle, 3);
  ASSERT_TRUE(admitted);
  ProcessCloseAdmission moved = std::move(*admitted);
  release_process_close_admission(*admitted);
  EXPECT_TRUE(manager.lifecycle->lock()->close_admissions.contains(3));
  release_process_close_admission(moved);
  release_process_close_admission(moved);
  EXPECT_FALSE(manager.lifecycle->lock()->close_admissions.contains(3));
}

TEST(CloseAdmission, AReleaseLeavesAnEntryOfAnotherTokenAlone) {
  ProcessManager manager = new_process_manager();
  auto stale = admit_process_close(manager.lifecycle, 5);
  ASSERT_TRUE(stale);
  // The entry is taken over by a later admission with another token.
  manager.lifecycle->lock()->close_admissions[5].token = stale->token() + 100;
  release_process_close_admission(*stale);
  EXPECT_TRUE(manager.lifecycle->lock()->close_admissions.contains(5));
}

TEST(CloseAdmission, TheTokenCounterWrapsPastZero) {
  ProcessManager manager = new_process_manager();
  manager.lifecycle->lock()->token_counter = UINT64_MAX;
  auto admitted = admit_process_close(manager.lifecycle, 1);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->token(), 1u);
}

TEST(CloseAdmission, ABusyCoordinatorRefusesAfterTheDeadline) {
  ProcessManager manager = new_process_manager();
  auto held = manager.lifecycle->lock();
  std::expected<ProcessCloseAdmission, AppError> admitted =
      std::unexpected(AppError::Other{"not run"});
  std::thread closer([&] { admitted = admit_process_close(manager.lifecycle, 9); });
  closer.join();
  ASSERT_FALSE(admitted);
  EXPECT_EQ(admitted.error().display(),
            "Process close lifecycle admission deadline exceeded for process 9");
}

}  // namespace
}  // namespace plax
