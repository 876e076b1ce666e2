#pragma once

// The wake-up word of a coordinator: every change to the coordinator's tables bumps it and
// wakes its waiters; a waiter reads it under the coordinator's mutex, lets go of the mutex
// and sleeps until it differs, then re-checks its own condition. Reading under the mutex
// before releasing it means no change made after the read can be missed.

#include <atomic>
#include <cstdint>

namespace plax {

class ChangeCounter {
 public:
  uint32_t read() const { return value_.load(std::memory_order_acquire); }
  /// Bumps the word and wakes every waiter.
  void signal_all() {
    value_.fetch_add(1, std::memory_order_acq_rel);
    value_.notify_all();
  }
  /// Bumps the word and wakes one waiter.
  void signal_one() {
    value_.fetch_add(1, std::memory_order_acq_rel);
    value_.notify_one();
  }
  /// Sleeps, without a time-out, until the word differs from `seen`.
  void wait_for_change(uint32_t seen) const { value_.wait(seen, std::memory_order_acquire); }

 private:
  std::atomic<uint32_t> value_{0};
};

}  // namespace plax
