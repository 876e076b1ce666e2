#pragma once

// The two sweeps of shutdown over every managed process at once, each through the
// process's exact control in one bounded batch: the graceful stop (a stop to everyone, a
// quarter of a second for the answers, the exits that already happened presented) and the
// forced kill (a kill with a reason, up to one second, and everything the caller needs to
// present the exits and release the processes).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/manager/exact_exit_delivery.hpp"
#include "process/manager/process_manager.hpp"
#include "process/manager/shutdown/shutdown_fences.hpp"

namespace plax {

inline constexpr std::chrono::milliseconds kGracefulStopDeadline{250};
inline constexpr std::chrono::milliseconds kExactKillDeadline{1000};
inline constexpr std::chrono::milliseconds kSweepOwnerWait{1000};
/// The longest one collection of pending processes may take.
inline constexpr std::chrono::milliseconds kPendingCollectionBound{25};

/// An exit the caller presents with `complete_exact_exit`.
struct ExitPresentation {
  int64_t process_id = 0;
  ProcessInstanceHandle handle;
  std::optional<std::string> reason;
  lifecycle::LifecycleClaim claim;
  std::optional<SpawnedOsProcess> spawned;
};

struct ExactKillSweepResult {
  /// Sorted by process id, one entry per id.
  std::vector<PendingProcess> killed;
  std::vector<PendingProcess> abandoned;
  /// Ascending, without repeats.
  std::vector<int64_t> cleanup_ids;
  std::vector<ExitPresentation> presentations;
  std::vector<SpawnedOsProcess> untrack;
};

/// The graceful step: stops every process through its exact control; reports in the log.
void begin_shutdown_stop_all(const ProcessManager& manager);

/// The forced step: kills every process with `reason` attached.
ExactKillSweepResult exact_kill_sweep(const ProcessManager& manager, std::string_view reason);

/// Observes every process through its exact control in one batch bounded by the earlier of
/// now + 25 ms and `deadline`; the processes not known to have exited.
std::vector<PendingProcess> collect_pending_processes(
    const ProcessManager& manager, std::chrono::steady_clock::time_point deadline);

/// Forgets the spawned-process rows of `spawned` when the pid tracker is open; the result
/// is ignored.
void untrack_spawned_process(const ProcessManager& manager, const SpawnedOsProcess& spawned);

}  // namespace plax
