#pragma once

// Dropping what the manager keeps for a process outside its instance, once its run is
// over for good. Each primitive takes one registry's lock, does nothing when the process
// has no entry there, and may run more than once, in any state. The final clean-up runs
// them in this order: remove_restart_watcher, retire_process_viewer_registrations,
// remove_exact_control_owner, remove_process_snapshot, then the exact-control reservation.

#include <cstdint>

#include "process/instance/process_control_owner.hpp"
#include "process/manager/process_snapshot_store.hpp"
#include "process/manager/restart_watcher_registry.hpp"
#include "process/terminal_patch_stream/viewer_registry.hpp"

namespace plax {

void remove_restart_watcher(RestartWatcherRegistry& watchers, int64_t process_id);

/// Removes every viewer of `process_id` from the registry, then closes each removed
/// registration under its delivery lock: its viewer sees its channels close, without a
/// suspension notice.
void retire_process_viewer_registrations(terminal::TerminalViewerRegistry& viewers,
                                         int64_t process_id);

/// Forgets the exact-control owner of `process_id`; its thread ends once it has answered
/// what was queued.
void remove_exact_control_owner(ProcessControlOwnerRegistry& owners, int64_t process_id);

void remove_process_snapshot(ProcessSnapshotStore& snapshots, int64_t process_id);

}  // namespace plax
