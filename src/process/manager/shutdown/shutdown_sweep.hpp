#pragma once

// The sweep that ends every managed process when the program quits: ask everyone to stop,
// wait a bounded time for them to exit, kill what is left and release every process's
// runtime resources. Every wait has a deadline; a process that cannot be ended or
// released is reported and left behind.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "process/manager/process_manager.hpp"
#include "process/manager/shutdown/shutdown_fences.hpp"

namespace plax {

/// How long `stop_all` waits for the stopped processes to exit.
inline constexpr uint64_t kStopAllWaitSeconds = 5;
/// The longest sleep between two collections of pending processes.
inline constexpr std::chrono::milliseconds kExitPollInterval{100};

/// One poll of the wait: the processes that still run, given the wait's overall deadline.
using PendingCollector = std::function<std::vector<PendingProcess>(
    const ProcessManager&, std::chrono::steady_clock::time_point)>;

/// The whole sweep: stop, wait up to 5 s, force-kill the rest and release everything.
/// `collect` polls the wait; the manager's own observation when it is empty.
void stop_all(const ProcessManager& manager, const PendingCollector& collect = {});

/// Waits up to `timeout_secs` for every process to exit; what is still running then.
std::vector<PendingProcess> wait_for_all_exit(const ProcessManager& manager, uint64_t timeout_secs,
                                              const PendingCollector& collect = {});

/// Kills what is left, presents the exits, closes the exit delivery coordinator and
/// releases every process's resources.
void force_kill_remaining(const ProcessManager& manager);

}  // namespace plax
