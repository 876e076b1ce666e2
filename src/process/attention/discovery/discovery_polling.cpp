#include "process/attention/discovery/discovery_polling.hpp"

#include <algorithm>
#include <thread>

#include "process/attention/identity/process_table_snapshot.hpp"

namespace plax::attention {

bool wait_or_stop(const ProviderSessionWorker& control, std::chrono::milliseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + interval;
  while (true) {
    if (control.stop.load()) return false;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, kDiscoverySleepSlice));
  }
}

bool process_unchanged(const ProcessStartIdentity& process) {
  if (process.pid < 1) return false;
  const ProcessTableSnapshot snapshot = take_process_table_snapshot();
  if (snapshot.identities.empty()) return false;
  auto found = snapshot.identities.find(process.pid);
  return found != snapshot.identities.end() && found->second.creation_time == process.creation_time;
}

int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool may_hand_over(ProviderSessionWorker& control) {
  std::lock_guard lock(control.mutex);
  return !control.stop_requested && !control.reported;
}

bool claim_final_report(ProviderSessionWorker& control) {
  std::lock_guard lock(control.mutex);
  if (control.stop_requested || control.reported) return false;
  control.reported = true;
  return true;
}

}  // namespace plax::attention
