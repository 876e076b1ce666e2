#pragma once

// Judging tracker rows against the live processes: which rows are orphans (their owner
// is gone or they have none) and whether each orphan's process still runs.

#include <cstdint>
#include <string>
#include <vector>

#include "db/pid_tracker.hpp"
#include "db/spawned_processes.hpp"
#include "process/pty/pid_tracker/live_processes.hpp"

namespace plax {

/// Keeps the rows that are not held by a live host and sets `is_running` on each, in
/// input order. Dropped: rows of this host's managed processes (unless
/// `include_own_managed`) and rows of another host that is alive — or that cannot be
/// shown dead because `live` is empty.
std::vector<SpawnedProcessRecord> classify_tracked_rows(std::vector<SpawnedProcessRecord> rows,
                                                        bool include_own_managed, int32_t host_pid,
                                                        const LiveProcessMap& live);

/// The same against the system's live processes, scanned at most once and only when a
/// row needs them; this host is `spawned_process_owner_pid()`. A failed scan is an error.
PidTrackerResult<std::vector<SpawnedProcessRecord>> classify_tracked_processes(
    std::vector<SpawnedProcessRecord> rows, bool include_own_managed);

/// A row left behind by a host that is gone, as the user sees it.
struct OrphanedProcess {
  int64_t id = 0;
  int32_t pid = 0;
  std::optional<int32_t> pgid;
  std::string project_path;
  std::string process_name;
  std::string command;
  std::string spawned_at;
  bool is_running = false;

  friend bool operator==(const OrphanedProcess&, const OrphanedProcess&) = default;
};

/// Every orphan of the table, in listing order.
PidTrackerResult<std::vector<OrphanedProcess>> list_orphaned_processes(PidTracker& tracker);

/// The JSON object the front end receives for an orphan.
std::string orphaned_process_json(const OrphanedProcess& orphan);

}  // namespace plax
