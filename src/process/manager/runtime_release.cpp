#include "process/manager/runtime_release.hpp"

#include <mutex>

namespace plax {

void remove_restart_watcher(RestartWatcherRegistry& watchers, int64_t process_id) {
  watchers.remove_restart_watcher(process_id);
}

void retire_process_viewer_registrations(terminal::TerminalViewerRegistry& viewers,
                                         int64_t process_id) {
  // The registry lock is let go before any delivery lock is taken, the order the fan-out
  // uses as well.
  std::vector<terminal::ViewerRegistration> removed =
      viewers.take_process_registrations(static_cast<uint64_t>(process_id));
  for (terminal::ViewerRegistration& registration : removed) {
    std::lock_guard delivery(*registration.delivery_lock);
    terminal::close_viewer_registration(registration);
  }
}

void remove_exact_control_owner(ProcessControlOwnerRegistry& owners, int64_t process_id) {
  owners.remove(process_id);
}

void remove_process_snapshot(ProcessSnapshotStore& snapshots, int64_t process_id) {
  snapshots.remove_process_snapshot(process_id);
}

}  // namespace plax
