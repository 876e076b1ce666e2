#include "ops/deletion/tracked_process_recovery.hpp"

#include "process/pty/pid_tracker/tracked_process_classification.hpp"

namespace plax {

PidTrackerResult<std::vector<SpawnedProcessRecord>> list_tracked_spawned_processes(
    PidTracker& tracker, std::span<const int64_t> ids) {
  auto rows = list_spawned_processes(tracker, ids);
  if (!rows) return std::unexpected(rows.error());
  return classify_tracked_processes(std::move(*rows), true);
}

}  // namespace plax
