#include "ops/shutdown_wait/pending_exit_pass.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <tuple>

#include "process/manager/exact_exit_delivery.hpp"
#include "process/manager/shutdown/exact_sweeps.hpp"
#include "process/manager/shutdown/shutdown_sweep.hpp"

namespace plax::exit_wait {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUnavailable = "<unavailable>";

/// What an exited process leaves to forget once every answer is in.
struct UntrackItem {
  ProcessInstanceHandle instance;
  int64_t process_id = 0;
  std::optional<SpawnedOsProcess> spawned;
};

Clock::time_point pass_deadline(Clock::time_point overall) {
  const auto now = Clock::now();
  if (now > Clock::time_point::max() - kPendingCollectionBound) return overall;
  return std::min(now + kPendingCollectionBound, overall);
}

PendingProcess entry(std::string_view project, std::string_view process,
                     std::optional<uint32_t> pid, int64_t process_id) {
  return PendingProcess{std::string(project), std::string(process), pid, process_id};
}

}  // namespace

std::vector<PendingProcess> collect_pending_processes(const ProcessManager& manager,
                                                      Clock::time_point deadline) {
  const ProcessSnapshotMap table = manager.snapshots->copy();
  const std::vector<ExactControlEntry> owners = snapshot_exact_control_owners(manager);
  const Clock::time_point bound = pass_deadline(deadline);
  std::set<int64_t> controlled;
  for (const ExactControlEntry& owner : owners) controlled.insert(owner.process_id);

  std::vector<PendingProcess> pending;
  std::vector<UntrackItem> untrack;
  for (ExitDeliveryOutcome& outcome :
       run_exit_delivery_batch(owners, ProcessControlKind::Observe, bound)) {
    if (!outcome.delivered) {
      if (auto found = table.find(outcome.process_id); found != table.end()) {
        pending.push_back(
            entry(outcome.label, found->second.name, found->second.pid, found->second.id));
      } else {
        pending.push_back(entry(kUnavailable, kUnavailable, std::nullopt, outcome.process_id));
      }
      continue;
    }
    ExitDeliveryRecord& answer = *outcome.delivered;
    if (answer.exited) {
      std::optional<SpawnedOsProcess> spawned = answer.spawned;
      // The owner clears the pid once it has seen the exit; the table keeps the last one.
      if (auto found = table.find(outcome.process_id);
          !spawned && found != table.end() && found->second.pid) {
        spawned = SpawnedOsProcess{*found->second.pid, found->second.pgid};
      }
      untrack.push_back(UntrackItem{std::move(answer.handle), answer.process_id, spawned});
      continue;
    }
    pending.push_back(entry(outcome.label, answer.name, answer.pid, answer.process_id));
  }
  for (const auto& [process_id, record] : table) {
    if (!controlled.contains(process_id)) {
      pending.push_back(entry(kUnavailable, record.name, record.pid, record.id));
    }
  }
  // Forgetting the rows takes the tracker's lock once per exited process, after every
  // answer is in.
  for (UntrackItem& item : untrack) {
    if (item.spawned && item.spawned->pid >= 1) untrack_spawned_process(manager, *item.spawned);
    item.instance.reset();
  }
  // Texts compare byte by byte as unsigned values; the process id breaks ties.
  std::sort(pending.begin(), pending.end(), [](const PendingProcess& a, const PendingProcess& b) {
    return std::tie(a.project, a.process, a.process_id) <
           std::tie(b.project, b.process, b.process_id);
  });
  return pending;
}

}  // namespace plax::exit_wait

namespace plax {

void stop_all_processes(const ProcessManager& manager) {
  stop_all(manager, exit_wait::collect_pending_processes);
}

}  // namespace plax
