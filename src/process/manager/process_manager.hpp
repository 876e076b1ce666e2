#pragma once

// The process manager: a cheap handle of shared references to the supervisor's state.
// Copying it copies the references.

#include <atomic>
#include <memory>

#include "db/pid_tracker.hpp"
#include "process/instance/process_control_owner.hpp"
#include "process/manager/exit_delivery_coordinator.hpp"
#include "process/manager/graceful_sweep_state.hpp"
#include "process/manager/lifecycle_tokens.hpp"
#include "process/manager/manager_threads.hpp"
#include "process/manager/process_lifecycle_coordinator.hpp"
#include "process/manager/process_registry.hpp"
#include "process/manager/process_snapshot_store.hpp"
#include "process/manager/provider_session_workers.hpp"
#include "process/manager/restart_watcher_registry.hpp"
#include "process/terminal_patch_stream/viewer_registry.hpp"

namespace plax {

struct ProcessManager {
  std::shared_ptr<ProcessRegistry> registry;
  std::shared_ptr<ProcessControlOwnerRegistry> control_owners;
  std::shared_ptr<ProcessSnapshotStore> snapshots;
  LifecycleCoordinatorHandle lifecycle;
  std::shared_ptr<RestartWatcherRegistry> restart_watchers;
  std::shared_ptr<ProviderSessionWorkerRegistry> provider_workers;
  terminal::ViewerRegistryOwner viewers;
  ExitDeliveryCoordinatorHandle exits;
  std::shared_ptr<lifecycle::ExactControlRegistry> exact_controls;
  /// The records the exact-control owners publish after each request.
  std::shared_ptr<ProcessRecordTable> control_records;
  /// The exit delivery worker and the statistics sampler.
  std::shared_ptr<ManagerThreads> threads;
  /// Set once shutdown has begun: the start and restart paths refuse new work.
  std::shared_ptr<std::atomic<bool>> shutting_down;
  /// The record of spawned OS processes; none when the host runs without one.
  std::shared_ptr<PidTracker> pid_tracker;
  /// The owner of shutdown's graceful stop.
  std::shared_ptr<GracefulSweepState> graceful_sweep;
};

/// A manager with every piece of state created empty.
ProcessManager new_process_manager();

}  // namespace plax
