#pragma once

// The notices of matching file changes, from the watcher's thread to the file-change
// restart worker: unbounded, many senders, one receiver.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace plax {

struct FileChangeNotice {
  /// The changed file's full path as the watcher reported it.
  std::string path;
  /// The watcher that saw it; a replaced watcher's notices can be told apart.
  uint64_t watcher_id = 0;

  friend bool operator==(const FileChangeNotice&, const FileChangeNotice&) = default;
};

class FileChangeChannel {
 public:
  /// False once the channel is closed (the notice is dropped).
  bool send(FileChangeNotice notice);
  /// The next notice, waiting up to `timeout`; nothing on time-out or when closed and empty.
  std::optional<FileChangeNotice> receive_for(std::chrono::milliseconds timeout);
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<FileChangeNotice> notices_;
  bool closed_ = false;
};

}  // namespace plax
