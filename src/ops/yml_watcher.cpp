#include "ops/yml_watcher.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>

#include "common/log.hpp"

namespace plax {

namespace {

// Looking at a file never changes it.
bool is_read_only_access(platform::FileEventKind kind) {
  return kind == platform::FileEventKind::AccessRead || kind == platform::FileEventKind::CloseRead;
}

bool names_project_file(const std::filesystem::path& path) {
  return path.filename().native() == kProjectFileName;
}

}  // namespace

YmlWatcher::YmlWatcher(YmlWatcherOptions options) : options_(std::move(options)) {}

YmlWatcher::~YmlWatcher() {
  close();
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

void YmlWatcher::on_watch_result(int64_t project_id, const platform::FileWatchResult& result) {
  if (!result) return;
  if (is_read_only_access(result->kind)) return;
  if (std::none_of(result->paths.begin(), result->paths.end(), names_project_file)) return;

  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  auto entry = pending_.find(project_id);
  if (entry == pending_.end()) return;
  const bool was_pending = entry->second.has_value();
  // A burst of saves wakes the worker once; each save restarts the quiet period.
  entry->second = Clock::now();
  if (!was_pending) {
    ++wake_counter_;
    wake_.notify_one();
  }
}

void YmlWatcher::add_project_entry(int64_t project_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.try_emplace(project_id, std::nullopt);
}

void YmlWatcher::remove_project_entry(int64_t project_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.erase(project_id);
}

void YmlWatcher::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  bool expected = false;
  if (!started_.compare_exchange_strong(expected, true)) return;
  worker_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

void YmlWatcher::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  wake_.notify_all();
}

std::expected<void, std::string> YmlWatcher::watch_project(platform::FileWatcher& watcher,
                                                           int64_t project_id,
                                                           const std::filesystem::path& folder) {
  // The watcher's callbacks take this service's lock, so the watch is added without it.
  auto id =
      watcher.watch_directory(folder, [this, project_id](const platform::FileWatchResult& result) {
        on_watch_result(project_id, result);
      });
  if (!id) return std::unexpected("Failed to watch directory: " + id.error());
  std::optional<platform::FileWatchId> replaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.try_emplace(project_id, std::nullopt);
    auto [it, inserted] = folder_watches_.try_emplace(project_id, *id);
    if (!inserted) {
      replaced = it->second;
      it->second = *id;
    }
  }
  if (replaced) watcher.unwatch(*replaced);
  return {};
}

void YmlWatcher::unwatch_project(platform::FileWatcher& watcher, int64_t project_id) {
  std::optional<platform::FileWatchId> id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.erase(project_id);
    if (auto it = folder_watches_.find(project_id); it != folder_watches_.end()) {
      id = it->second;
      folder_watches_.erase(it);
    }
  }
  if (id) watcher.unwatch(*id);
}

std::optional<std::optional<YmlWatcher::Clock::time_point>> YmlWatcher::pending_change(
    int64_t project_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = pending_.find(project_id);
  if (it == pending_.end()) return std::nullopt;
  return it->second;
}

uint32_t YmlWatcher::wake_counter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wake_counter_;
}

void YmlWatcher::run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "plax-yml-watch");
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closed_ && !stop.stop_requested()) {
    const uint32_t seen = wake_counter_;
    auto earliest = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->second && (earliest == pending_.end() || *it->second < *earliest->second))
        earliest = it;
    }
    const auto woken = [&] { return closed_ || wake_counter_ != seen; };
    if (earliest == pending_.end()) {
      wake_.wait(lock, stop, woken);
      continue;
    }
    const Clock::time_point due = *earliest->second + options_.quiet_period;
    if (Clock::now() < due) {
      // Another project's first change wakes us early; a newer save of this one
      // moves its time forward, which the next round sees.
      wake_.wait_until(lock, stop, due, woken);
      continue;
    }

    const int64_t project_id = earliest->first;
    earliest->second.reset();
    lock.unlock();
    if (options_.on_change) {
      try {
        if (auto handled = options_.on_change(project_id); !handled) {
          log_info("YmlWatcher", "Failed to sync plax.yml of project {}: {}", project_id,
                   handled.error());
        }
      } catch (const std::exception& e) {
        log_info("YmlWatcher", "Syncing plax.yml of project {} aborted: {}", project_id, e.what());
      }
    }
    lock.lock();
  }
}

std::expected<void, std::string> ensure_project_folder_readable(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error) || error) {
    return std::unexpected(std::string("Project path is not a readable directory"));
  }
  return {};
}

}  // namespace plax
