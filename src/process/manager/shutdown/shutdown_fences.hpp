#pragma once

// The small steps every shutdown path shares: fencing lifecycle admission, draining the
// starts already in progress within a deadline, stopping every provider session worker,
// and the one-line report of processes still pending. None fails; each may run again.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "process/manager/process_lifecycle_coordinator.hpp"
#include "process/manager/process_manager.hpp"
#include "process/manager/provider_session_workers.hpp"

namespace plax {

/// "App shutdown in progress; refusing to {action}": what new work meets once the fence is up.
std::string shutdown_refusal(std::string_view action);

/// The two fences the start and restart paths read: the coordinator's admission flags and
/// the manager's shutdown flag.
struct LifecycleAdmission {
  ProcessLifecycleCoordinator& coordinator;
  std::atomic<bool>& manager_shutdown;
};

/// The admission fences of `manager`.
LifecycleAdmission lifecycle_admission(const ProcessManager& manager);

/// Sets both atomic flags; sets the flag under the coordinator's lock only when that lock
/// is free at this moment.
void fence_lifecycle_admission(LifecycleAdmission admission);

/// Clears the fences again (a cancelled quit) and wakes the coordinator's waiters.
void reopen_lifecycle_admission(LifecycleAdmission admission);

struct DrainedStarts {
  /// Ascending ids of starts still active at the deadline.
  std::vector<int64_t> active;
  /// False when the coordinator's lock stayed busy until the deadline.
  bool coordinator_reachable = false;
};

/// Fences admission, then waits until no start is active or `deadline` passes.
DrainedStarts drain_active_starts(LifecycleAdmission admission,
                                  std::chrono::steady_clock::time_point deadline);

/// Empties the registry and asks every worker taken out to stop; waits for none of them.
void stop_all_provider_session_workers(ProviderSessionWorkerRegistry& registry);

/// A process a shutdown step could not confirm as exited.
struct PendingProcess {
  std::string project = "<unavailable>";
  std::string process = "<unavailable>";
  std::optional<uint32_t> pid;
  int64_t process_id = 0;
};

/// "count=0", or "count={n} [{items}]" with at most 8 items and "+{k} more".
std::string format_pending_processes(std::span<const PendingProcess> pending);

/// "[1, 2, 3]": the process id lists of shutdown log lines.
std::string format_process_id_list(std::span<const int64_t> ids);

}  // namespace plax
