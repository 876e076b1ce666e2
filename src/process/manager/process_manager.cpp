#include "process/manager/process_manager.hpp"

namespace plax {

ProcessManager new_process_manager() {
  return ProcessManager{std::make_shared<ProcessRegistry>(),
                        std::make_shared<ProcessControlOwnerRegistry>(),
                        std::make_shared<ProcessSnapshotStore>(),
                        std::make_shared<ProcessLifecycleCoordinator>(),
                        std::make_shared<RestartWatcherRegistry>(),
                        std::make_shared<terminal::TerminalViewerRegistry>(),
                        std::make_shared<ExitDeliveryCoordinator>(),
                        std::make_shared<lifecycle::ExactControlRegistry>()};
}

}  // namespace plax
