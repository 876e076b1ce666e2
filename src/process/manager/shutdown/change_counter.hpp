#pragma once

// The 32-bit change counter a coordinator pairs with its mutex: every change increments it
// and wakes its waiters; a waiter reads it under the coordinator's lock, lets go of that
// lock and sleeps until the value differs. The counter keeps its own small lock, so a
// change signalled between the read and the sleep is never lost.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plax {

class ChangeCounter {
 public:
  uint32_t value() const;
  /// Increments the counter and wakes every waiter.
  void signal();
  /// Sleeps until the counter differs from `seen` or `deadline` passes; true when it
  /// changed. The time left is rounded up to whole milliseconds.
  bool wait_until(uint32_t seen, std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  uint32_t value_ = 0;
};

/// Whole milliseconds from now until `deadline`, rounded up; zero once it has passed.
std::chrono::milliseconds millis_left(std::chrono::steady_clock::time_point deadline);

}  // namespace plax
