#pragma once

// The inspection worker's routine: takes jobs one at a time, keeps the system process table at
// most 250 ms old, derives each requested process's tree and lets the tree scan answer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/io_error.hpp"
#include "platform/proc_process_table.hpp"
#include "process/inspection/inspection_cache.hpp"
#include "process/inspection/process_tree_scan.hpp"
#include "process/inspection/worker/inspection_job_queue.hpp"
#include "process/supervision/child_process_index.hpp"

namespace plax::inspection {

/// A job that waited this long is not processed: its requester no longer waits.
inline constexpr std::chrono::seconds kInspectionJobMaxQueueWait{5};
/// The process table is refreshed at most this often.
inline constexpr std::chrono::milliseconds kProcessTableMaxAge{250};

/// What the worker reads from outside: the clock and port listing of the scan, and the
/// system process table.
struct InspectionWorkerEnvironment {
  ScanEnvironment scan;
  std::function<std::expected<std::vector<platform::SystemProcess>, IoError>()> read_process_table =
      [] { return platform::read_system_process_table(); };
};

/// Everything the worker thread owns.
struct InspectionWorkerState {
  InspectionWorkerState(InspectionJobReceiver jobs,
                        std::shared_ptr<std::atomic<uint64_t>> generation,
                        InspectionWorkerEnvironment environment = {})
      : jobs(std::move(jobs)),
        generation(std::move(generation)),
        environment(std::move(environment)) {}

  InspectionJobReceiver jobs;
  std::vector<platform::SystemProcess> process_table;
  std::optional<std::chrono::steady_clock::time_point> last_table_refresh;
  ChildProcessIndex child_index;
  InspectionCache cache;
  /// Raised by callers that want fresh answers instead of cached ones.
  std::shared_ptr<std::atomic<uint64_t>> generation;
  uint64_t last_seen_generation = 0;
  InspectionWorkerEnvironment environment;
};

/// Answers one job. A failure inside the job is answered to its requester as
/// "Port inspection failed: ..." and leaves the worker ready for the next job.
void run_inspection_job(InspectionWorkerState& state, InspectionJob job);

/// The thread routine: answers jobs until the queue is closed.
void run_process_inspection_worker(InspectionWorkerState state);

}  // namespace plax::inspection
