#include "process/supervision/saved_session/capped_backoff.hpp"

#include <algorithm>
#include <thread>

namespace plax {

BackoffWait CappedBackoff::await_with_capped_backoff() {
  sleep_(next_sleep_);
  // Doubling past the cap (or past the representable range) lands on the cap.
  delay_ = delay_ > Clock::duration(kMaxDelay) / 2 ? Clock::duration(kMaxDelay) : delay_ * 2;
  if (!deadline_) {
    next_sleep_ = delay_;
    return BackoffWait::NoDeadline;
  }
  const auto now = now_();
  if (now >= *deadline_) return BackoffWait::DeadlinePassed;
  next_sleep_ = std::min(delay_, *deadline_ - now);
  return BackoffWait::Continue;
}

void CappedBackoff::default_sleep(Clock::duration duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace plax
