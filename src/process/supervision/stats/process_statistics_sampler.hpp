#pragma once

// The statistics step of the supervision worker: one refresh of the system's process table
// for all running managed processes, the cost of each one's tree, the changed figures kept on
// the instance and in the process records, and one "process-stats-updated" event per sample.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/proc_process_usage.hpp"
#include "process/instance/process_instance.hpp"
#include "process/manager/process_snapshot_store.hpp"
#include "process/manager/runtime_events/runtime_event_sink.hpp"
#include "process/supervision/process_tree_stats.hpp"
#include "process/supervision/stats/process_stats_change.hpp"

namespace plax {

/// One registered instance as a registry snapshot lists it.
using RegisteredInstance = std::pair<int64_t, ProcessInstanceHandle>;

/// A running managed process as it stood when the sample began.
struct StatsCandidate {
  ProcessInstanceHandle instance;
  int64_t process_id = 0;
  uint32_t pid = 0;
  uint64_t run_epoch = 0;
  std::optional<std::chrono::steady_clock::time_point> started_at;
};

/// The running instances that have an OS pid, in snapshot order; an instance whose lock is
/// poisoned is left out.
std::vector<StatsCandidate> collect_stats_candidates(
    std::span<const RegisteredInstance> registered);

/// The pid of every process record that has one above 0, whatever its status: a managed
/// process under another one's tree is reported under its own entry only.
std::unordered_set<int32_t> managed_process_pids(ProcessSnapshotStore& records);

/// Stores the figures of every candidate that is still the same run and whose figures
/// changed, on the instance and in its process record, and returns the changes in
/// candidate order. `stats` holds the tree statistics by root pid.
std::vector<ProcessStatsDelta> apply_process_statistics(
    std::span<const StatsCandidate> candidates,
    const std::unordered_map<int32_t, ProcessTreeStats>& stats, ProcessSnapshotStore& records,
    std::chrono::steady_clock::time_point now);

/// Emits the changes as one "process-stats-updated" event when there are any; a failure to
/// write or emit is dropped.
void emit_process_stats_updated(RuntimeEventSink& sink, std::span<const ProcessStatsDelta> updates);

/// Keeps the system's process table across samples, so that CPU usage is measured over the
/// interval between two refreshes. Owned by the supervision worker for its whole life.
class ProcessStatisticsSampler {
 public:
  /// The first refresh, the base of the first CPU measurement; it keeps vanished processes.
  std::expected<void, IoError> prime();

  /// One statistics step over a registry snapshot. `events_enabled` is the sink binding's
  /// state as read at the start of the worker's cycle. Without a running candidate it ends
  /// before refreshing anything. Returns the changes it stored.
  std::vector<ProcessStatsDelta> sample(std::span<const RegisteredInstance> registered,
                                        ProcessSnapshotStore& records,
                                        const RuntimeEventSinkBinding& binding, bool events_enabled,
                                        std::chrono::steady_clock::time_point now);

 private:
  platform::ProcessUsageTable table_;
};

}  // namespace plax
