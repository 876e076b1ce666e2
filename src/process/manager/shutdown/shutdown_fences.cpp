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

void fence_lifecycle_admission(LifecycleAdmission admission) {
  set_atomic_fences(admission);
  std::unique_lock lock(admission.coordinator.mutex, std::try_to_lock);
  // A busy lock is left for the next fence or drain: this step never waits.
  if (lock.owns_lock()) admission.coordinator.tables.admission_fenced = true;
}

void reopen_lifecycle_admission(LifecycleAdmission admission) {
  admission.coordinator.admission_fenced.store(false);
  admission.manager_shutdown.store(false);
  {
    std::lock_guard lock(admission.coordinator.mutex);
    admission.coordinator.tables.admission_fenced = false;
  }
  admission.coordinator.changes.signal();
}

DrainedStarts drain_active_starts(LifecycleAdmission admission, Clock::time_point deadline) {
  set_atomic_fences(admission);
  ProcessLifecycleCoordinator& coordinator = admission.coordinator;
  std::unique_lock lock(coordinator.mutex, std::try_to_lock);
  while (!lock.owns_lock()) {
    const auto now = Clock::now();
    if (now >= deadline) {
      log_info("Shutdown", "lifecycle coordinator remained unavailable after admission was fenced");
      return {};
    }
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(1), deadline - now));
    lock.try_lock();
  }
  coordinator.tables.admission_fenced = true;
  while (!coordinator.tables.active_starts.empty() && Clock::now() < deadline) {
    const uint32_t seen = coordinator.changes.value();
    lock.unlock();
    const bool changed = coordinator.changes.wait_until(seen, deadline);
    lock.lock();
    if (!changed) break;
  }
  DrainedStarts drained;
  drained.coordinator_reachable = true;
  for (const auto& [process_id, count] : coordinator.tables.active_starts) {
    drained.active.push_back(process_id);
  }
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
    {
      std::lock_guard lock(worker->mutex);
      worker->stop_requested = true;
    }
    worker->stop.store(true);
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
