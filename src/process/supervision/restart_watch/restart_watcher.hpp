#pragma once

// Restart on file change, the watching side: a process's restart_when_changed patterns
// become a small set of safe watch roots on the host's one file watcher, and every
// created or modified file that matches is sent to the file-change restart worker.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/poison_mutex.hpp"
#include "platform/file_watcher.hpp"
#include "process/supervision/restart_watch/file_change_channel.hpp"
#include "process/supervision/restart_watch/glob_pattern.hpp"
#include "process/supervision/restart_watch/restart_pattern_skip.hpp"
#include "process/supervision/restart_watch/watch_root_validation.hpp"

namespace plax {

struct WatchRoot {
  std::filesystem::path folder;
  bool recursive = false;

  friend bool operator==(const WatchRoot&, const WatchRoot&) = default;
};

/// What a process's patterns come to before anything is watched.
struct RestartWatchPlan {
  /// Canonical, none inside a recursive other.
  std::vector<WatchRoot> roots;
  /// The trimmed patterns that passed, in configured order.
  std::vector<std::string> accepted;
  /// Refused patterns with their reason, the pattern as configured.
  std::vector<std::pair<RestartPatternSkip, std::string>> skipped;
  std::filesystem::path canonical_project_root;
};

/// Turns patterns into watch roots. Fails only when a root or the project path cannot be
/// resolved for a reason other than not existing.
std::expected<RestartWatchPlan, std::string> plan_restart_watch(
    const std::filesystem::path& project_path, const std::vector<std::string>& patterns,
    const WatchRootPolicy& policy);

/// Ends its registrations on the host's file watcher when dropped.
class RestartWatchHandle {
 public:
  explicit RestartWatchHandle(std::shared_ptr<platform::FileWatcher> watcher)
      : watcher_(std::move(watcher)) {}
  RestartWatchHandle(const RestartWatchHandle&) = delete;
  RestartWatchHandle& operator=(const RestartWatchHandle&) = delete;
  ~RestartWatchHandle();

  void add(platform::FileWatchId id) { ids_.push_back(id); }

 private:
  std::shared_ptr<platform::FileWatcher> watcher_;
  std::vector<platform::FileWatchId> ids_;
};

struct RestartWatcherEntry {
  std::unique_ptr<RestartWatchHandle> watcher;
  uint64_t watcher_id = 0;
};

using RestartWatcherRegistry = PoisonMutex<std::unordered_map<int64_t, RestartWatcherEntry>>;

/// One per process supervisor: the notices' channel, the watchers by process and the
/// host's one inotify watcher they all share.
class RestartWatchState {
 public:
  /// `protected_folders`: Plax's data folder, which no watch may reach.
  explicit RestartWatchState(std::vector<std::filesystem::path> protected_folders);

  const std::shared_ptr<FileChangeChannel>& channel() const { return channel_; }
  RestartWatcherRegistry& registry() { return *registry_; }
  const std::shared_ptr<RestartWatcherRegistry>& shared_registry() const { return registry_; }
  const std::vector<std::filesystem::path>& protected_folders() const { return protected_folders_; }

  uint64_t take_watcher_id() { return next_watcher_id_.fetch_add(1); }
  /// The host's file watcher, created on first use.
  std::expected<std::shared_ptr<platform::FileWatcher>, std::string> file_watcher();

 private:
  std::vector<std::filesystem::path> protected_folders_;
  std::shared_ptr<FileChangeChannel> channel_ = std::make_shared<FileChangeChannel>();
  std::shared_ptr<RestartWatcherRegistry> registry_ = std::make_shared<RestartWatcherRegistry>();
  std::atomic<uint64_t> next_watcher_id_{1};
  std::mutex watcher_mutex_;
  std::shared_ptr<platform::FileWatcher> watcher_;
};

/// What the watcher's callback holds of one process's watch.
struct RestartWatchContext {
  std::shared_ptr<FileChangeChannel> channel;
  std::filesystem::path project_root;
  GlobSet patterns;
  uint64_t watcher_id = 0;
};

/// Sends at most one notice for a created or modified file that matches, and one for a
/// lost event queue (anything may have changed). Renames, removals, metadata and
/// watcher errors send nothing.
void restart_watch_handler(const RestartWatchContext& context,
                           const platform::FileWatchResult& result);

/// Watches a process's patterns, replacing its earlier watcher. Refused patterns are
/// logged and skipped; the error texts are the set-up failures.
std::expected<void, std::string> start_restart_watcher(RestartWatchState& state, int64_t process_id,
                                                       const std::string& project_path,
                                                       const std::vector<std::string>& patterns);

/// Stops and forgets a process's watcher.
void remove_restart_watcher(RestartWatchState& state, int64_t process_id);

}  // namespace plax
