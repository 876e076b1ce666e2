#include "process/manager/shutdown/shutdown_fences.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "common/log.hpp"

namespace plax {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReportedPendingProcesses = 8;

void set_atomic_fences(LifecycleAdmission admission) {
  admission.coordinator.admission_fenced.store(true);
  admission.manager_shutdown.store(true);
}

}  // namespace

std::string shutdown_refusal(std::string_view action) {
  return fmt::format("App shutdown in progress; refusing to {}", action);
}

LifecycleAdmission lifecycle_admission(const ProcessManager& manager) {
  return {*manager.lifecycle, *manager.shutting_down};
}

void fence_lifecycle_admission(LifecycleAdmission admission) {
  set_atomic_fences(admission);
  // A busy lock is left for the next fence or drain: this step never waits.
  if (auto tables = admission.coordinator.try_lock()) (*tables)->admission_fenced = true;
}

void reopen_lifecycle_admission(LifecycleAdmission admission) {
  admission.coordinator.admission_fenced.store(false);
  admission.manager_shutdown.store(false);
  {
    auto tables = admission.coordinator.lock();
    tables->admission_fenced = false;
  }
  admission.coordinator.signal_change();
}

DrainedStarts drain_active_starts(LifecycleAdmission admission, Clock::time_point deadline) {
  set_atomic_fences(admission);
  ProcessLifecycleCoordinator& coordinator = admission.coordinator;
  auto tables = coordinator.try_lock();
  while (!tables) {
    const auto now = Clock::now();
    if (now >= deadline) {
      log_info("Shutdown", "lifecycle coordinator remained unavailable after admission was fenced");
      return {};
    }
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(1), deadline - now));
    tables = coordinator.try_lock();
  }
  (*tables)->admission_fenced = true;
  while (!(*tables)->active_starts.empty() && Clock::now() < deadline) {
    if (!tables->wait_for_change_until(deadline)) break;
  }
  DrainedStarts drained;
  drained.coordinator_reachable = true;
  for (const auto& [process_id, count] : (*tables)->active_starts) {
    drained.active.push_back(process_id);
  }
  std::sort(drained.active.begin(), drained.active.end());
  return drained;
}

void stop_all_provider_session_workers(ProviderSessionWorkerRegistry& registry) {
  std::lock_guard transition(registry.transition);
  std::map<int64_t, std::shared_ptr<ProviderSessionWorker>> taken;
  {
    std::lock_guard table(registry.table_mutex);
    taken = std::exchange(registry.workers, {});
  }
  for (auto& [process_id, worker] : taken) {
    request_provider_session_worker_stop(*worker);
    worker.reset();
  }
}

std::string format_pending_processes(std::span<const PendingProcess> pending) {
  if (pending.empty()) return "count=0";
  std::vector<std::string> items;
  for (const PendingProcess& entry :
       pending.first(std::min(pending.size(), kReportedPendingProcesses))) {
    items.push_back(fmt::format("pid={} processId={} project=\"{}\" process=\"{}\"",
                                entry.pid ? fmt::to_string(*entry.pid) : "?", entry.process_id,
                                entry.project, entry.process));
  }
  if (pending.size() > kReportedPendingProcesses) {
    items.push_back(fmt::format("+{} more", pending.size() - kReportedPendingProcesses));
  }
  return fmt::format("count={} [{}]", pending.size(), fmt::join(items, ", "));
}

std::string format_process_id_list(std::span<const int64_t> ids) {
  return fmt::format("[{}]", fmt::join(ids, ", "));
}

}  // namespace plax
