#include "process/manager/shutdown/final_cleanup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "common/log.hpp"
#include "process/manager/runtime_release.hpp"
#include "process/manager/shutdown/shutdown_fences.hpp"

namespace plax {
namespace {

using Clock = std::chrono::steady_clock;

enum class Retirement { Retired, Absent, TimedOut };

/// One attempt at taking the instance of `process_id` out of the registry, its writer's
/// input closed while the registry still maps the id to it. Nothing: try again.
std::optional<Retirement> try_retire(const ProcessManager& manager, int64_t process_id) {
  auto found = manager.registry->try_find(process_id);
  if (!found) return std::nullopt;
  if (!*found) return Retirement::Absent;
  const ProcessInstanceHandle instance = **found;
  std::shared_ptr<PtyWriterHandle> writer;
  {
    auto locked = instance->try_lock();
    if (!locked) return std::nullopt;
    writer = (*locked)->current_writer();
  }
  const bool current = manager.registry->run_if_current(process_id, instance, [&] {
    if (writer && writer->writer) writer->writer->close(nullptr);
  });
  if (!current) return std::nullopt;
  // The blocking close runs with no lock held.
  if (writer && writer->writer) writer->writer->shutdown_now();
  if (manager.registry->remove_registry_instance_if_current(process_id, instance) !=
      RegistryRemoval::Removed) {
    return std::nullopt;
  }
  return Retirement::Retired;
}

Retirement retire_instance(const ProcessManager& manager, int64_t process_id,
                           Clock::time_point deadline) {
  while (true) {
    if (auto result = try_retire(manager, process_id)) return *result;
    const auto now = Clock::now();
    if (now >= deadline) return Retirement::TimedOut;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(1), deadline - now));
  }
}

bool contains(const std::vector<int64_t>& ids, int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::vector<int64_t> close_lifecycle_coordinator(const ProcessManager& manager,
                                                 std::span<const int64_t> process_ids,
                                                 Clock::time_point deadline) {
  // Every waiter of the exit delivery coordinator looks again.
  manager.exits->signal_change();
  auto tables = manager.lifecycle->try_lock();
  while (!tables) {
    const auto now = Clock::now();
    if (now >= deadline) {
      log_line("Shutdown",
               fmt::format("close lifecycle coordinator remained unavailable; retaining process "
                           "resources for IDs {}",
                           format_process_id_list(process_ids)));
      return {process_ids.begin(), process_ids.end()};
    }
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(1), deadline - now));
    tables = manager.lifecycle->try_lock();
  }
  const std::thread::id self = std::this_thread::get_id();
  std::optional<uint64_t> order;
  for (const LifecycleTables::CloseOwner& owner : (*tables)->close_owners) {
    if (owner.owner == self &&
        contains({process_ids.begin(), process_ids.end()}, owner.process_id)) {
      order = owner.order;
      break;
    }
  }
  for (int64_t id : process_ids) {
    (*tables)->closing.insert(id);
    if (order) (*tables)->close_orders[id][*order] = self;
    (*tables)->launch_fences.erase(id);
  }
  manager.lifecycle->signal_change();
  while (true) {
    const bool pending = std::any_of(process_ids.begin(), process_ids.end(), [&](int64_t id) {
      return (*tables)->has_close_ordered_work(id);
    });
    if (!pending || Clock::now() >= deadline) break;
    if (!tables->wait_for_change_until(deadline)) break;
  }
  std::vector<int64_t> remaining;
  for (int64_t id : process_ids) {
    if ((*tables)->has_close_ordered_work(id)) remaining.push_back(id);
  }
  return remaining;
}

void final_cleanup(const ProcessManager& manager, std::span<const int64_t> process_ids) {
  if (process_ids.empty()) return;
  const auto deadline = Clock::now() + kFinalCleanupDeadline;
  const DrainedStarts drained = drain_active_starts(lifecycle_admission(manager), deadline);
  if (!drained.active.empty()) {
    log_line("Shutdown",
             fmt::format("final cleanup retained active starts after lifecycle deadline: {}",
                         format_process_id_list(drained.active)));
  }
  if (!drained.coordinator_reachable) {
    log_line("Shutdown",
             "final cleanup retained all process resources because lifecycle ordering was "
             "unavailable");
    return;
  }
  const std::vector<int64_t> ordered = close_lifecycle_coordinator(manager, process_ids, deadline);
  if (!ordered.empty()) {
    log_line("Shutdown",
             fmt::format("final cleanup retained close-ordered lifecycle work after deadline: {}",
                         format_process_id_list(ordered)));
  }
  for (int64_t id : process_ids) {
    if (contains(drained.active, id) || contains(ordered, id)) continue;
    switch (retire_instance(manager, id, deadline)) {
      case Retirement::Absent:
        continue;
      case Retirement::TimedOut:
        log_line("Shutdown",
                 fmt::format("final cleanup retained process {}: exact retirement remained "
                             "unavailable at deadline",
                             id));
        continue;
      case Retirement::Retired:
        break;
    }
    stop_provider_session_worker(*manager.provider_workers, id);
    remove_restart_watcher(*manager.restart_watchers, id);
    retire_process_viewer_registrations(*manager.viewers, id);
    remove_exact_control_owner(*manager.control_owners, id);
    remove_process_snapshot(*manager.snapshots, id);
  }
}

}  // namespace plax
