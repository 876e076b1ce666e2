#include "common/poison_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace plax {
namespace {

TEST(PoisonMutex, UnwindingHolderPoisonsForGood) {
  PoisonMutex<int> mutex(1);
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
  }
  EXPECT_FALSE(mutex.is_poisoned());
  try {
    auto guard = mutex.lock();
    **guard = 3;
    throw std::runtime_error("abort mid-update");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.is_poisoned());
  EXPECT_FALSE(mutex.lock().has_value());
}

TEST(PoisonMutex, ExplicitPoison) {
  PoisonMutex<int> mutex;
  mutex.lock()->poison();
  EXPECT_EQ(mutex.lock().error(), LockPoisoned{});
}

}  // namespace
}  // namespace plax
