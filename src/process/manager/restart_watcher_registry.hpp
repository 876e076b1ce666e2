#pragma once

// The restart-on-change watchers of the processes, by process id. The watchers themselves
// belong to the supervision layer; here they are only kept and stopped.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace plax {

/// A running restart-on-change watcher: stopping it ends its watching and releases its
/// event channels.
class RestartWatcher {
 public:
  virtual ~RestartWatcher() = default;
  virtual void stop() = 0;
};

class RestartWatcherRegistry {
 public:
  /// Keeps `watcher` for `process_id`, stopping the one it replaces.
  void insert(int64_t process_id, std::unique_ptr<RestartWatcher> watcher);
  bool contains(int64_t process_id) const;
  /// Removes and stops the watcher of `process_id` (under the registry's lock); nothing
  /// happens when there is none.
  void remove_restart_watcher(int64_t process_id);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<int64_t, std::unique_ptr<RestartWatcher>> watchers_;
};

}  // namespace plax
