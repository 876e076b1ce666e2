#pragma once

// The 32-bit wake-up word a coordinator pairs with its mutex: every change to the
// coordinator's tables increments it and wakes its waiters; a waiter reads it under the
// coordinator's mutex, lets go of that mutex and sleeps until the value differs, then
// re-checks its own condition. The counter keeps its own small lock, so a change signalled
// between the read and the sleep is never lost.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plax {

class ChangeCounter {
 public:
  uint32_t read() const;
  /// Increments the counter and wakes every waiter.
  void signal_all();
  /// Increments the counter and wakes one waiter.
  void signal_one();
  /// Sleeps, without a time-out, until the counter differs from `seen`.
  void wait_for_change(uint32_t seen) const;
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
