#pragma once

// Who runs the graceful stop of shutdown: the first caller sets it running and later
// complete; others wait for it a bounded time and never run a second one. A cancelled
// quit puts it back to idle.

#include <condition_variable>
#include <mutex>

namespace plax {

struct GracefulSweepState {
  enum class Value { Idle, Running, Complete };
  std::mutex mutex;
  std::condition_variable changed;
  Value value = Value::Idle;

  /// Sets `next` and wakes every waiter.
  void set(Value next) {
    {
      std::lock_guard lock(mutex);
      value = next;
    }
    changed.notify_all();
  }
};

}  // namespace plax
