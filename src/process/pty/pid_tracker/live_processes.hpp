#pragma once

// The live processes of the system by pid, with their start times, as the tracker judges
// its rows against them.

#include <cstdint>
#include <unordered_map>

#include "db/pid_tracker.hpp"

namespace plax {

/// Pid to start time in whole seconds since 1970-01-01 UTC (0 when unknown).
using LiveProcessMap = std::unordered_map<int32_t, uint64_t>;

/// Every live process of the system. A failed scan is an error, and so is an empty one
/// (this very process is alive): callers would otherwise take every row as not running.
PidTrackerResult<LiveProcessMap> load_live_process_start_times();

}  // namespace plax
