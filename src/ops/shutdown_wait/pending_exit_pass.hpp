#pragma once

// One poll of shutdown's wait for every process to exit: each control owner is asked how
// its process stands, all in one batch bounded by 25 ms; processes seen exited drop out
// and their spawned-process rows are forgotten; the rest come back sorted by project
// label, process name and id. A process the manager knows without a control owner always
// counts as still running.

#include <chrono>
#include <vector>

#include "process/manager/process_manager.hpp"
#include "process/manager/shutdown/shutdown_fences.hpp"

namespace plax::exit_wait {

/// The processes that still count as running at this pass; never fails.
std::vector<PendingProcess> collect_pending_processes(
    const ProcessManager& manager, std::chrono::steady_clock::time_point deadline);

}  // namespace plax::exit_wait

namespace plax {

/// Shutdown's whole process sweep, its wait polled by `exit_wait::collect_pending_processes`.
void stop_all_processes(const ProcessManager& manager);

}  // namespace plax
