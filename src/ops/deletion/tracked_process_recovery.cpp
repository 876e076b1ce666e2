#include "ops/deletion/tracked_process_recovery.hpp"

#include "process/pty/pid_tracker/tracked_process_classification.hpp"

namespace plax {

PidTrackerResult<std::vector<SpawnedProcessRecord>> list_tracked_spawned_processes(
    PidTracker& tracker, std::span<const int64_t> ids) {
  auto rows = list_spawned_processes(tracker, ids);
  if (!rows) return std::unexpected(rows.error());
  return classify_tracked_processes(std::move(*rows), true);
}

PidTrackerResult<void> reconcile_tracked_processes(PidTracker& tracker, int64_t process_id,
                                                   std::span<const int64_t> ids) {
  if (ids.empty()) return {};
  auto read = list_spawned_processes(tracker, ids);
  if (!read) return std::unexpected(read.error());
  const auto read_count = static_cast<int64_t>(read->size());
  auto kept = classify_tracked_processes(std::move(*read), true);
  if (!kept) return std::unexpected(kept.error());
  const auto kept_count = static_cast<int64_t>(kept->size());
  if (kept_count < read_count) {
    return std::unexpected(
        PidTrackerError::rows_owned_by_another_host(process_id, read_count - kept_count));
  }
  for (const SpawnedProcessRecord& row : *kept) {
    if (row.is_running)
      return std::unexpected(PidTrackerError::live_tracked_pid(process_id, row.pid));
  }
  auto removed = remove_exact_tracker_rows(tracker, *kept);
  if (!removed) return std::unexpected(removed.error());
  return {};
}

}  // namespace plax
