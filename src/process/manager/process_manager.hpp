#pragma once

// The process manager: a cheap handle of shared references to the supervisor's state.
// Copying it copies the references.

#include <memory>

#include "process/instance/process_control_owner.hpp"
#include "process/manager/exit_delivery_coordinator.hpp"
#include "process/manager/lifecycle_tokens.hpp"
#include "process/manager/process_lifecycle_coordinator.hpp"
#include "process/manager/process_registry.hpp"
#include "process/manager/process_snapshot_store.hpp"
#include "process/manager/restart_watcher_registry.hpp"
#include "process/terminal_patch_stream/viewer_registry.hpp"

namespace plax {

struct ProcessManager {
  std::shared_ptr<ProcessRegistry> registry;
  std::shared_ptr<ProcessControlOwnerRegistry> control_owners;
  std::shared_ptr<ProcessSnapshotStore> snapshots;
  LifecycleCoordinatorHandle lifecycle;
  std::shared_ptr<RestartWatcherRegistry> restart_watchers;
  terminal::ViewerRegistryOwner viewers;
  ExitDeliveryCoordinatorHandle exits;
  std::shared_ptr<lifecycle::ExactControlRegistry> exact_controls;
};

/// A manager with every piece of state created empty.
ProcessManager new_process_manager();

}  // namespace plax
