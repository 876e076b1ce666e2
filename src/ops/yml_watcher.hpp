#pragma once

// Intake of project-file changes: each watched project's folder events are
// turned into "this project's plax.yml changed at this moment", and one worker
// thread handles every project's change once the file has been quiet for a
// while (a burst of saves is handled once).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/file_watcher.hpp"

namespace plax {

/// The project configuration file's name, compared byte for byte.
inline constexpr std::string_view kProjectFileName = "plax.yml";

/// Re-reads one project's plax.yml and brings the project in line with it.
using ProjectFileChangeHandler =
    std::function<std::expected<void, std::string>(int64_t project_id)>;

struct YmlWatcherOptions {
  /// How long a project's file must stay unchanged before its change is handled.
  std::chrono::milliseconds quiet_period{500};
  ProjectFileChangeHandler on_change;
};

/// One per runtime: the pending changes of all watched projects and their worker.
class YmlWatcher {
 public:
  using Clock = std::chrono::steady_clock;

  explicit YmlWatcher(YmlWatcherOptions options);
  YmlWatcher(const YmlWatcher&) = delete;
  YmlWatcher& operator=(const YmlWatcher&) = delete;
  /// Closes the service and joins the worker.
  ~YmlWatcher();

  /// The change callback of one watched project, given every watcher result of its folder.
  void on_watch_result(int64_t project_id, const platform::FileWatchResult& result);

  /// Registers a project with no pending change (an existing entry is kept).
  void add_project_entry(int64_t project_id);
  /// Forgets a project's pending change; later events for it change nothing.
  void remove_project_entry(int64_t project_id);

  /// Starts the worker once; does nothing when started before or closed.
  void start();
  /// Takes no more changes and lets the worker end.
  void close();

  /// Registers the project's folder watcher and its pending entry; "Failed to watch
  /// directory: {}" when the folder cannot be watched. The registration calls back into
  /// this service, so the file watcher must be gone (or the project unwatched) before
  /// this service is destroyed.
  std::expected<void, std::string> watch_project(platform::FileWatcher& watcher, int64_t project_id,
                                                 const std::filesystem::path& folder);
  /// Removes the project's folder watcher and its entries.
  void unwatch_project(platform::FileWatcher& watcher, int64_t project_id);

  /// The entry of a project: absent when not registered, else its pending change time.
  std::optional<std::optional<Clock::time_point>> pending_change(int64_t project_id) const;
  /// How often a new pending change has woken the worker.
  uint32_t wake_counter() const;
  bool worker_started() const { return started_.load(); }

 private:
  void run(std::stop_token stop);

  const YmlWatcherOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::map<int64_t, std::optional<Clock::time_point>> pending_;
  std::map<int64_t, platform::FileWatchId> folder_watches_;
  bool closed_ = false;
  uint32_t wake_counter_ = 0;
  std::atomic<bool> started_{false};
  std::jthread worker_;
};

/// Starts the worker of the runtime's watcher (see `YmlWatcher::start`).
inline void start_yml_watcher(YmlWatcher& watcher) { watcher.start(); }

/// Succeeds when `path` (links followed) is a directory; else
/// "Project path is not a readable directory".
std::expected<void, std::string> ensure_project_folder_readable(const std::filesystem::path& path);

}  // namespace plax
