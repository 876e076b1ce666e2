#pragma once

// Folder watching on inotify: one non-blocking inotify descriptor and one
// reader thread per watcher, stopped through an eventfd. Callbacks run on the
// reader thread with no lock of the watcher held. A watcher carries many
// registrations (the default limit is 128 inotify instances per user), each a
// folder alone or a whole tree of folders.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.hpp"

namespace plax::platform {

/// What happened to the paths of one event.
enum class FileEventKind {
  /// The file was read.
  AccessRead,
  /// A file opened for reading only was closed.
  CloseRead,
  /// A file opened for writing was closed.
  CloseWrite,
  Create,
  Modify,
  Remove,
  RenameFrom,
  RenameTo,
  /// Metadata (permissions, times, links) changed.
  Metadata,
  /// The kernel's event queue overflowed and events were lost: anything under the
  /// registration's folder, which is the event's path, may have changed.
  Overflow,
  Other,
};

struct FileWatchEvent {
  FileEventKind kind = FileEventKind::Other;
  std::vector<std::filesystem::path> paths;
};

/// One watcher result: an event, or an error text (for example a lost queue).
using FileWatchResult = std::expected<FileWatchEvent, std::string>;
using FileWatchCallback = std::function<void(const FileWatchResult&)>;

/// Identifies one registration; a folder watched twice gets two ids.
using FileWatchId = uint64_t;

class FileWatcher {
 public:
  /// Creates the inotify and stop descriptors and starts the reader thread.
  static std::expected<std::unique_ptr<FileWatcher>, std::string> create();

  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;
  /// Stops and joins the reader thread; no callback runs after this returns.
  ~FileWatcher();

  /// Watches the entries directly inside `folder` (not recursively). The error text
  /// is the system's reason.
  std::expected<FileWatchId, std::string> watch_directory(const std::filesystem::path& folder,
                                                          FileWatchCallback callback);

  /// Watches `root` and every folder below it (links to folders are not followed).
  /// Folders that appear later are watched as they appear, and what they already hold
  /// when their watch starts is reported as created. Fails, watching nothing, when a
  /// folder of the tree cannot be watched.
  std::expected<FileWatchId, std::string> watch_tree(const std::filesystem::path& root,
                                                     FileWatchCallback callback);

  /// Ends a registration; a callback already running may still finish.
  void unwatch(FileWatchId id);

 private:
  struct Registration {
    FileWatchId id;
    std::shared_ptr<const FileWatchCallback> callback;
    bool recursive = false;
    std::filesystem::path root;
  };
  using Deliveries =
      std::vector<std::pair<std::shared_ptr<const FileWatchCallback>, FileWatchResult>>;
  struct WatchedFolder {
    std::filesystem::path folder;
    std::vector<Registration> registrations;
  };

  FileWatcher(UniqueFd inotify_fd, UniqueFd stop_fd);
  void run(std::stop_token stop);
  void dispatch(const char* buffer, size_t length);
  /// Adds `folder` to a registration's watches; the lock is held.
  std::expected<void, std::string> add_watch(const std::filesystem::path& folder,
                                             const Registration& registration);
  /// Watches a folder that appeared inside a tree, with its sub-folders, and reports
  /// what they hold as created; the lock is held.
  void adopt_new_folder(const std::filesystem::path& folder, const Registration& registration,
                        Deliveries& deliveries);
  void remove_registration(FileWatchId id);

  UniqueFd inotify_fd_;
  UniqueFd stop_fd_;
  std::mutex mutex_;
  std::map<int, WatchedFolder> watches_;  // by inotify watch descriptor
  FileWatchId next_id_ = 1;
  std::jthread reader_;
};

}  // namespace plax::platform
