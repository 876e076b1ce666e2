#include "process/manager/restart_watcher_registry.hpp"

namespace plax {

void RestartWatcherRegistry::insert(int64_t process_id, std::unique_ptr<RestartWatcher> watcher) {
  std::lock_guard lock(mutex_);
  auto& slot = watchers_[process_id];
  if (slot) slot->stop();
  slot = std::move(watcher);
}

bool RestartWatcherRegistry::contains(int64_t process_id) const {
  std::lock_guard lock(mutex_);
  return watchers_.contains(process_id);
}

void RestartWatcherRegistry::remove_restart_watcher(int64_t process_id) {
  std::lock_guard lock(mutex_);
  auto found = watchers_.find(process_id);
  if (found == watchers_.end()) return;
  std::unique_ptr<RestartWatcher> watcher = std::move(found->second);
  watchers_.erase(found);
  watcher->stop();
}

}  // namespace plax
