#pragma once

// Undoing a start that was abandoned before its launch became active. The start put the
// instance into the registry first; undoing it kills the child, retires the run's writer,
// forgets the child's tracker rows and takes out of the registry only this very instance,
// since a newer start of the same process may already stand under the same id.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "db/pid_tracker.hpp"
#include "process/instance/process_instance.hpp"

namespace plax {

/// What a rollback takes from the instance before it lets go of it.
struct LaunchSnapshot {
  /// The lifecycle-delivery reservation the start left in the instance, when it holds one.
  std::optional<uint64_t> reservation_id;
  std::shared_ptr<void> registry_token;
  std::shared_ptr<void> reservation_token;
  /// The session's writer, else the one kept from the last run, else none.
  std::shared_ptr<PtyWriterHandle> writer;
};

/// The launch snapshot of `instance` (instance lock held).
LaunchSnapshot snapshot_child_handles(const ProcessInstance& instance);

/// The registry of live instances as a rollback needs it. Entries are compared by the
/// identity of the shared instance object, never by process id alone.
class UnactivatedInstanceRegistry {
 public:
  virtual ~UnactivatedInstanceRegistry() = default;
  /// Runs `step` under the registry's lock when `process_id` maps to this very
  /// `instance`; false (and `step` not run) otherwise.
  virtual bool with_current_entry(int64_t process_id, const ProcessInstanceHandle& instance,
                                  const std::function<void()>& step) = 0;
  /// Removes the entry of `process_id` under the registry's lock when it still maps to
  /// this very `instance`; false when it does not.
  virtual bool remove_if_current(int64_t process_id, const ProcessInstanceHandle& instance) = 0;
};

/// What the process manager holds for a process and gives back once its instance is gone.
class UnactivatedLaunchReleases {
 public:
  virtual ~UnactivatedLaunchReleases() = default;
  /// Removes and releases every runtime-resource entry kept for the process.
  virtual void release_process_runtime_resources(int64_t process_id) = 0;
  /// Releases the process's exact-control reservation only while the reservation
  /// registry still carries the snapshot's reservation for it.
  virtual void release_exact_control_reservation(int64_t process_id,
                                                 const LaunchSnapshot& snapshot) = 0;
};

/// Takes `instance` out of the registry when it is still the entry of `process_id`: its
/// writer ends any human composition and is closed under the registry's lock, then retired
/// outside it (waiting at most 1 s for a write in flight), and the entry is compared again
/// before it is removed. The snapshot when the instance was removed, else nothing.
std::optional<LaunchSnapshot> remove_unactivated_instance(UnactivatedInstanceRegistry& registry,
                                                          int64_t process_id,
                                                          const ProcessInstanceHandle& instance);

/// Undoes an unactivated start: kills the instance's child (a child that does not end at
/// once is left to the background reaper), forgets its rows in `tracker` when one is
/// given, removes the instance (as above) and, when it was removed, releases what the
/// process held. True when the instance was removed from the registry.
bool abort_unactivated_instance(UnactivatedInstanceRegistry& registry,
                                UnactivatedLaunchReleases& releases, PidTracker* tracker,
                                int64_t process_id, const ProcessInstanceHandle& instance);

}  // namespace plax
