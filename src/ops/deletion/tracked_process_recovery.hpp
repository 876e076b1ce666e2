#pragma once

// Which tracked OS processes of a deletion are still ours and alive: the snapshot rows read
// by id and judged against one fresh table of live processes, each by pid and, where both are
// known, by its recorded start time, so that a reused pid is not taken for our child.

#include <cstdint>
#include <span>
#include <vector>

#include "db/pid_tracker.hpp"
#include "db/spawned_processes.hpp"

namespace plax {

/// The rows of `ids`, newest first, with `is_running` set; rows this host recorded are
/// judged too, rows held by another host that is still alive are left out.
PidTrackerResult<std::vector<SpawnedProcessRecord>> list_tracked_spawned_processes(
    PidTracker& tracker, std::span<const int64_t> ids);

/// Removes the tracking rows of `ids` once none of them is alive or held by another live
/// host; otherwise fails and every row stays. An empty list reads nothing.
PidTrackerResult<void> reconcile_tracked_processes(PidTracker& tracker, int64_t process_id,
                                                   std::span<const int64_t> ids);

}  // namespace plax
