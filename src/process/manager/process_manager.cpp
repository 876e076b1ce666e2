#include "process/manager/process_manager.hpp"

namespace plax {

ProcessManager new_process_manager() {
  return ProcessManager{
      .registry = std::make_shared<ProcessRegistry>(),
      .control_owners = std::make_shared<ProcessControlOwnerRegistry>(),
      .snapshots = std::make_shared<ProcessSnapshotStore>(),
      .lifecycle = std::make_shared<ProcessLifecycleCoordinator>(),
      .restart_watchers = std::make_shared<RestartWatcherRegistry>(),
      .provider_workers = std::make_shared<ProviderSessionWorkerRegistry>(),
      .viewers = std::make_shared<terminal::TerminalViewerRegistry>(),
      .exits = std::make_shared<ExitDeliveryCoordinator>(),
      .exact_controls = std::make_shared<lifecycle::ExactControlRegistry>(),
      .control_records = std::make_shared<ProcessRecordTable>(),
      .threads = std::make_shared<ManagerThreads>(),
      .shutting_down = std::make_shared<std::atomic<bool>>(false),
      .pid_tracker = nullptr,
      .graceful_sweep = std::make_shared<GracefulSweepState>(),
  };
}

}  // namespace plax
