#pragma once

// The waiting step of callers that poll for a state until a deadline: each wait sleeps,
// then doubles the next sleep up to 100 ms, cutting the last one to the time left.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace plax {

/// What a wait found.
enum class BackoffWait : uint8_t {
  /// No deadline applies: the caller decides when to stop.
  NoDeadline,
  /// The deadline has not passed; the next wait sleeps for `next_sleep()`.
  Continue,
  DeadlinePassed,
};

class CappedBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kMaxDelay{100};

  /// Sleeps through `sleep`; a test passes one that moves its own clock.
  using Sleep = std::function<void(Clock::duration)>;
  using Now = std::function<Clock::time_point()>;

  CappedBackoff(Clock::duration first_sleep, std::optional<Clock::time_point> deadline,
                Sleep sleep = default_sleep, Now now = Clock::now)
      : next_sleep_(first_sleep),
        delay_(first_sleep),
        deadline_(deadline),
        sleep_(std::move(sleep)),
        now_(std::move(now)) {}

  /// One wait: sleeps, doubles the delay (at most 100 ms) and plans the next sleep.
  BackoffWait await_with_capped_backoff();

  Clock::duration next_sleep() const { return next_sleep_; }

  static void default_sleep(Clock::duration duration);

 private:
  Clock::duration next_sleep_;
  Clock::duration delay_;
  std::optional<Clock::time_point> deadline_;
  Sleep sleep_;
  Now now_;
};

}  // namespace plax
