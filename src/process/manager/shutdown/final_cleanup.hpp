#pragma once

// The last step of shutdown: every listed process's runtime resources are released in a
// fixed order, one process at a time, under one deadline of 1 s for the whole list. A
// process is released only when that cannot race with lifecycle work still running (a
// start in progress, close-ordered work pending, a registry entry that now belongs to
// another instance); whatever cannot be released safely in time is retained and logged.

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "process/manager/process_manager.hpp"

namespace plax {

inline constexpr std::chrono::milliseconds kFinalCleanupDeadline{1000};

/// Releases the runtime resources of `process_ids`; logs what it retains.
void final_cleanup(const ProcessManager& manager, std::span<const int64_t> process_ids);

/// Marks the processes closing (joining the calling thread's close order, if it owns one)
/// and waits until none has close-ordered work left or `deadline` passes; the ids still
/// with such work, all of them when the coordinator stayed busy.
std::vector<int64_t> close_lifecycle_coordinator(const ProcessManager& manager,
                                                 std::span<const int64_t> process_ids,
                                                 std::chrono::steady_clock::time_point deadline);

}  // namespace plax
