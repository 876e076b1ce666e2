#include "common/change_counter.hpp"

namespace plax {

uint32_t ChangeCounter::read() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void ChangeCounter::signal_all() {
  {
    std::lock_guard lock(mutex_);
    ++value_;
  }
  changed_.notify_all();
}

void ChangeCounter::signal_one() {
  {
    std::lock_guard lock(mutex_);
    ++value_;
  }
  changed_.notify_one();
}

void ChangeCounter::wait_for_change(uint32_t seen) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return value_ != seen; });
}

bool ChangeCounter::wait_until(uint32_t seen,
                               std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, millis_left(deadline), [&] { return value_ != seen; });
}

std::chrono::milliseconds millis_left(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

}  // namespace plax
