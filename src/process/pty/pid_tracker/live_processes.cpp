#include "process/pty/pid_tracker/live_processes.hpp"

#include "platform/proc_process_table.hpp"

namespace plax {

PidTrackerResult<LiveProcessMap> load_live_process_start_times() {
  auto table = platform::read_system_process_table();
  if (!table) return std::unexpected(PidTrackerError::process_scan_failed(table.error().message));
  if (table->empty()) {
    return std::unexpected(
        PidTrackerError::process_scan_failed("the process table listed no processes"));
  }
  LiveProcessMap live;
  live.reserve(table->size());
  for (const platform::SystemProcess& process : *table) live[process.pid] = process.start_time;
  return live;
}

}  // namespace plax
