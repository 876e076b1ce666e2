#include "process/manager/shutdown/exact_sweeps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "common/log.hpp"
#include "db/spawned_processes.hpp"

namespace plax {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUnavailable = "<unavailable>";

/// What a sweep holds for one process between its submission and its outcome.
struct Held {
  std::optional<ExactExitSubmission> submission;
};

PendingProcess pending_entry(const ProcessSnapshotMap& snapshots, int64_t process_id,
                             std::string project, const ExitDeliveryRecord* record) {
  PendingProcess entry;
  entry.project = std::move(project);
  entry.process_id = process_id;
  if (auto found = snapshots.find(process_id); found != snapshots.end()) {
    entry.process = found->second.name.empty() ? std::string(kUnavailable) : found->second.name;
    entry.pid = found->second.pid;
    entry.process_id = found->second.id;
  } else if (record != nullptr) {
    entry.process = record->name;
    entry.pid = record->pid;
  }
  return entry;
}

/// Stable sort by process id, keeping the first entry of each id.
void sort_unique(std::vector<PendingProcess>& list) {
  std::stable_sort(list.begin(), list.end(), [](const PendingProcess& a, const PendingProcess& b) {
    return a.process_id < b.process_id;
  });
  list.erase(std::unique(list.begin(), list.end(),
                         [](const PendingProcess& a, const PendingProcess& b) {
                           return a.process_id == b.process_id;
                         }),
             list.end());
}

/// Snapshots of processes that have no exact-control entry: they cannot be reached here.
void add_unreachable(const ProcessSnapshotMap& snapshots,
                     const std::vector<ExactControlEntry>& entries,
                     std::vector<PendingProcess>& list) {
  std::set<int64_t> controlled;
  for (const ExactControlEntry& entry : entries) controlled.insert(entry.process_id);
  for (const auto& [process_id, snapshot] : snapshots) {
    if (controlled.contains(process_id)) continue;
    list.push_back(pending_entry(snapshots, process_id, std::string(kUnavailable), nullptr));
  }
}

enum class SweepOwnership { Owner, Complete, NotFinished };

SweepOwnership take_graceful_sweep(GracefulSweepState& state) {
  const auto deadline = Clock::now() + kSweepOwnerWait;
  std::unique_lock lock(state.mutex);
  while (true) {
    switch (state.value) {
      case GracefulSweepState::Value::Idle:
        state.value = GracefulSweepState::Value::Running;
        return SweepOwnership::Owner;
      case GracefulSweepState::Value::Complete:
        return SweepOwnership::Complete;
      case GracefulSweepState::Value::Running:
        if (Clock::now() >= deadline) return SweepOwnership::NotFinished;
        if (state.changed.wait_for(lock, millis_left(deadline)) == std::cv_status::timeout &&
            state.value == GracefulSweepState::Value::Running) {
          return SweepOwnership::NotFinished;
        }
        break;
    }
  }
}

/// Submits `action` for every entry; the ones reserved form the batch, their submissions
/// go into `held`, refusals are logged with `refusal` and listed in `refused`.
std::vector<ExactControlEntry> submit_batch(const ProcessManager& manager,
                                            const std::vector<ExactControlEntry>& entries,
                                            ProcessControlKind action, std::string_view refusal,
                                            const ProcessSnapshotMap& snapshots,
                                            std::unordered_map<int64_t, Held>& held,
                                            std::vector<PendingProcess>& refused) {
  std::vector<ExactControlEntry> batch;
  for (const ExactControlEntry& entry : entries) {
    auto submitted = submit_exact_exit_delivery(manager, entry, action);
    if (!submitted) {
      log_line("Shutdown", fmt::format("Could not reserve exact {} control for process {}: {}",
                                       refusal, entry.process_id, submitted.error().display()));
      refused.push_back(pending_entry(snapshots, entry.process_id, entry.label, nullptr));
      continue;
    }
    if (auto work = submitted->claim.take_ordered_work()) {
      lifecycle::release_ordered_lifecycle_work(*work);
    }
    submitted->claim.mark_active();
    // A claim already stored for the id is released as it is replaced.
    held[entry.process_id].submission.emplace(std::move(*submitted));
    batch.push_back(entry);
  }
  return batch;
}

}  // namespace

void untrack_spawned_process(const ProcessManager& manager, const SpawnedOsProcess& spawned) {
  if (!manager.pid_tracker) return;
  (void)untrack_spawned_pid(*manager.pid_tracker, spawned.pid);
  if (spawned.process_group && *spawned.process_group != spawned.pid) {
    (void)untrack_spawned_pid(*manager.pid_tracker, *spawned.process_group);
  }
}

void begin_shutdown_stop_all(const ProcessManager& manager) {
  const DrainedStarts drained =
      drain_active_starts(lifecycle_admission(manager), Clock::now() + kSweepOwnerWait);
  if (!drained.active.empty()) {
    log_line("Shutdown",
             fmt::format("begin_shutdown_stop_all: abandoned active starts after lifecycle "
                         "deadline: {}",
                         format_process_id_list(drained.active)));
  }
  stop_all_provider_session_workers(*manager.provider_workers);

  switch (take_graceful_sweep(*manager.graceful_sweep)) {
    case SweepOwnership::Owner:
      break;
    case SweepOwnership::Complete:
      log_line("Shutdown", "begin_shutdown_stop_all: graceful sweep complete");
      return;
    case SweepOwnership::NotFinished:
      log_line("Shutdown",
               "begin_shutdown_stop_all: graceful sweep owner did not finish before "
               "deadline");
      return;
  }

  const ProcessSnapshotMap snapshots = manager.snapshots->copy();
  const std::vector<ExactControlEntry> entries = snapshot_exact_control_owners(manager);
  std::unordered_map<int64_t, Held> held;
  std::vector<PendingProcess> pending;
  std::vector<ExitPresentation> presentations;
  const std::vector<ExactControlEntry> batch =
      submit_batch(manager, entries, ProcessControlKind::Stop, "stop", snapshots, held, pending);

  for (ExitDeliveryOutcome& outcome : run_exit_delivery_batch(
           batch, ProcessControlKind::Stop, Clock::now() + kGracefulStopDeadline)) {
    auto found = held.find(outcome.process_id);
    if (found == held.end() || !found->second.submission) continue;
    ExactExitSubmission submission = std::move(*found->second.submission);
    held.erase(found);
    if (!outcome.delivered) {
      pending.push_back(pending_entry(snapshots, outcome.process_id, outcome.label, nullptr));
      continue;
    }
    lifecycle::release_exact_control_reservation(outcome.process_id, submission.control);
    ExitDeliveryRecord& record = *outcome.delivered;
    if (record.exited) {
      presentations.push_back(ExitPresentation{outcome.process_id, record.handle, std::nullopt,
                                               std::move(submission.claim), record.spawned});
      continue;
    }
    PendingProcess entry = pending_entry(snapshots, outcome.process_id, outcome.label, &record);
    if (!snapshots.contains(outcome.process_id)) {
      entry.process = record.name;
      entry.pid = record.pid;
    }
    pending.push_back(std::move(entry));
    // Still running: the kill sweep takes the run over through the handed-back hold.
    submission.claim.hand_back();
  }
  add_unreachable(snapshots, entries, pending);
  sort_unique(pending);

  for (ExitPresentation& presentation : presentations) {
    auto presented = present_exact_exit(manager, presentation.process_id, presentation.handle,
                                        std::nullopt, std::move(presentation.claim));
    if (!presented) {
      log_line("Shutdown", fmt::format("Could not present process {} exit before SIGTERM sweep: {}",
                                       presentation.process_id, presented.error().display()));
    }
    if (presentation.spawned) untrack_spawned_process(manager, *presentation.spawned);
  }
  log_line("Shutdown", fmt::format("begin_shutdown_stop_all: sent stop to {}",
                                   format_pending_processes(pending)));
  manager.graceful_sweep->set(GracefulSweepState::Value::Complete);
  // Claims still held are released as `held` goes.
}

ExactKillSweepResult exact_kill_sweep(const ProcessManager& manager, std::string_view reason) {
  ExactKillSweepResult result;
  const ProcessSnapshotMap snapshots = manager.snapshots->copy();
  const std::vector<ExactControlEntry> entries = snapshot_exact_control_owners(manager);
  std::unordered_map<int64_t, Held> held;
  const std::vector<ExactControlEntry> batch = submit_batch(
      manager, entries, ProcessControlKind::Kill, "kill", snapshots, held, result.abandoned);
  {
    // The reason goes with every kill that is not finished yet.
    auto tables = manager.exits->lock();
    for (const ExactControlEntry& entry : batch) {
      const ExactRunKey key{entry.process_id, entry.instance.get()};
      if (auto pending = tables->pending_deliveries.find(key);
          pending != tables->pending_deliveries.end()) {
        pending->second.reason = std::string(reason);
      }
    }
    manager.exits->signal_change();
  }

  for (ExitDeliveryOutcome& outcome : run_exit_delivery_batch(batch, ProcessControlKind::Kill,
                                                              Clock::now() + kExactKillDeadline)) {
    auto found = held.find(outcome.process_id);
    if (found == held.end() || !found->second.submission) continue;
    ExactExitSubmission submission = std::move(*found->second.submission);
    held.erase(found);
    if (!outcome.delivered) {
      result.abandoned.push_back(
          pending_entry(snapshots, outcome.process_id, outcome.label, nullptr));
      continue;
    }
    lifecycle::release_exact_control_reservation(outcome.process_id, submission.control);
    ExitDeliveryRecord& record = *outcome.delivered;
    if (record.killed) {
      result.killed.push_back(pending_entry(snapshots, outcome.process_id, outcome.label, &record));
    }
    result.cleanup_ids.push_back(outcome.process_id);
    if (record.spawned) result.untrack.push_back(*record.spawned);
    result.presentations.push_back(
        ExitPresentation{outcome.process_id, record.handle,
                         record.killed ? std::optional<std::string>(reason) : std::nullopt,
                         std::move(submission.claim), record.spawned});
  }
  add_unreachable(snapshots, entries, result.abandoned);
  sort_unique(result.killed);
  sort_unique(result.abandoned);
  std::sort(result.cleanup_ids.begin(), result.cleanup_ids.end());
  result.cleanup_ids.erase(std::unique(result.cleanup_ids.begin(), result.cleanup_ids.end()),
                           result.cleanup_ids.end());
  return result;
}

std::vector<PendingProcess> collect_pending_processes(const ProcessManager& manager,
                                                      Clock::time_point deadline) {
  const auto bound = std::min(Clock::now() + kPendingCollectionBound, deadline);
  const ProcessSnapshotMap snapshots = manager.snapshots->copy();
  const std::vector<ExactControlEntry> entries = snapshot_exact_control_owners(manager);
  std::vector<PendingProcess> pending;
  for (ExitDeliveryOutcome& outcome :
       run_exit_delivery_batch(entries, ProcessControlKind::Observe, bound)) {
    if (outcome.delivered && outcome.delivered->exited) continue;
    const ExitDeliveryRecord* record = outcome.delivered ? &*outcome.delivered : nullptr;
    pending.push_back(pending_entry(snapshots, outcome.process_id, outcome.label, record));
  }
  return pending;
}

}  // namespace plax
