#include "process/instance/launch_rollback/unactivated_launch_rollback.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "db/spawned_processes.hpp"
#include "process/instance/process_kill.hpp"

namespace plax {
namespace {

std::string area_of(int64_t process_id) { return fmt::format("Process {}", process_id); }

/// Kills the instance's child under the instance lock; the pid it ran as, if any.
std::optional<int64_t> kill_unactivated_child(int64_t process_id,
                                              const ProcessInstanceHandle& instance) {
  // A lock left poisoned by a failed start still guards a child that must not outlive it.
  auto locked = instance->lock_ignoring_poison();
  std::optional<int64_t> pid;
  if (locked->pid) pid = static_cast<int64_t>(*locked->pid);
  if (!kill_process_instance(*locked, KillWaitMode::Bounded)) {
    log_line(area_of(process_id), "Deferred unactivated launch rollback to background reaper");
  }
  return pid;
}

}  // namespace

LaunchSnapshot snapshot_child_handles(const ProcessInstance& instance) {
  LaunchSnapshot snapshot;
  if (const auto& reservation = instance.lifecycle_delivery_reservation) {
    snapshot.reservation_id = reservation->reservation_id;
    snapshot.registry_token = reservation->registry_token;
    snapshot.reservation_token = reservation->reservation_token;
  }
  snapshot.writer = instance.current_writer();
  return snapshot;
}

std::optional<LaunchSnapshot> remove_unactivated_instance(UnactivatedInstanceRegistry& registry,
                                                          int64_t process_id,
                                                          const ProcessInstanceHandle& instance) {
  LaunchSnapshot snapshot = snapshot_child_handles(*instance->lock_ignoring_poison());
  const std::shared_ptr<PtyWriterHandle> handle = snapshot.writer;
  const bool current = registry.with_current_entry(process_id, instance, [&] {
    if (!handle || !handle->writer) return;
    if (handle->admission) end_human_composition(*handle->admission);
    handle->writer->nudge_if_cancelled();
    handle->writer->close(nullptr);
  });
  if (!current) return std::nullopt;
  // The wait for a write in flight runs outside the registry's lock; a newer start may
  // take the entry over meanwhile, hence the second comparison below.
  if (handle && handle->writer) handle->writer->retire_after_exit();
  if (!registry.remove_if_current(process_id, instance)) return std::nullopt;
  return snapshot;
}

bool abort_unactivated_instance(UnactivatedInstanceRegistry& registry,
                                UnactivatedLaunchReleases& releases, PidTracker* tracker,
                                int64_t process_id, const ProcessInstanceHandle& instance) {
  const std::optional<int64_t> pid = kill_unactivated_child(process_id, instance);
  if (tracker && pid) {
    // The child was killed (or handed to the reaper, which finishes the kill): its rows
    // would otherwise be taken for an orphan by the next start-up.
    if (auto untracked = untrack_spawned_pid(*tracker, *pid); !untracked) {
      log_line(area_of(process_id),
               fmt::format("Failed to untrack PID {}: {}", *pid, untracked.error().display()));
    }
  }
  std::optional<LaunchSnapshot> snapshot =
      remove_unactivated_instance(registry, process_id, instance);
  if (!snapshot) return false;
  releases.release_process_runtime_resources(process_id);
  releases.release_exact_control_reservation(process_id, *snapshot);
  return true;
}

}  // namespace plax
