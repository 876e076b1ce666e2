#include "process/instance/pty_reaper.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/log.hpp"

namespace plax {
namespace {

constexpr std::string_view kWorkerLabel = "Background PTY reaper";
constexpr std::string_view kFallbackLabel = "PTY reaper coordinator fallback";
constexpr std::chrono::milliseconds kPollInterval{10};

std::string area_of(int64_t process_id) { return fmt::format("Process {}", process_id); }

void name_this_thread(std::string name) {
  // Linux keeps 15 bytes of a thread name.
  if (name.size() > 15) name.resize(15);
  pthread_setname_np(pthread_self(), name.c_str());
}

void reap(int64_t process_id, platform::PtyChild child, std::string_view label) {
  if (auto killed = kill_pty_child(child); !killed) {
    log_line(area_of(process_id),
             fmt::format("{} could not re-signal PTY child: {}", label, killed.error().display()));
  }
  auto waited = child.wait_for_exit(std::chrono::milliseconds(-1));
  if (waited && *waited) {
    log_line(area_of(process_id), fmt::format("{} completed", label));
  } else {
    const std::string error = waited ? "no exit observed" : waited.error().display();
    log_line(area_of(process_id), fmt::format("{} failed to wait for PTY child: {}", label, error));
  }
}

struct ReaperMessage {
  int64_t process_id = 0;
  std::optional<platform::PtyChild> child;
};

class PtyReaperCoordinator {
 public:
  PtyReaperCoordinator() = default;
  PtyReaperCoordinator(const PtyReaperCoordinator&) = delete;
  PtyReaperCoordinator& operator=(const PtyReaperCoordinator&) = delete;

  ~PtyReaperCoordinator() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::expected<void, std::string> start() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
      return std::unexpected(
          fmt::format("Failed to start PTY reaper coordinator: {}", error.code().message()));
    }
    return {};
  }

  void send(int64_t process_id, platform::PtyChild child) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(ReaperMessage{process_id, std::move(child)});
    }
    changed_.notify_all();
  }

 private:
  struct Worker {
    std::thread thread;
    bool finished = false;
  };

  void run() {
    name_this_thread("pty-reap-coord");
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return closed_ || !queue_.empty() || finished_workers_ > 0; });
      join_finished_workers(lock);
      if (queue_.empty()) {
        if (closed_) break;
        continue;
      }
      ReaperMessage message = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      start_worker(std::move(message));
      lock.lock();
    }
    std::list<Worker> remaining = std::move(workers_);
    lock.unlock();
    for (Worker& worker : remaining) worker.thread.join();
  }

  void join_finished_workers(std::unique_lock<std::mutex>& lock) {
    if (finished_workers_ == 0) return;
    std::list<Worker> done;
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->finished) done.splice(done.end(), workers_, it);
      it = next;
    }
    finished_workers_ = 0;
    lock.unlock();
    for (Worker& worker : done) worker.thread.join();
    lock.lock();
  }

  void start_worker(ReaperMessage message) {
    const int64_t process_id = message.process_id;
    // The child stays here until the worker runs, so a worker that cannot start loses nothing.
    auto slot = std::make_shared<std::optional<platform::PtyChild>>(std::move(message.child));
    std::list<Worker>::iterator entry;
    {
      std::lock_guard lock(mutex_);
      entry = workers_.emplace(workers_.end());
    }
    try {
      std::thread thread([this, process_id, slot, entry] {
        name_this_thread(fmt::format("pty-reaper-{}", process_id));
        platform::PtyChild child = std::move(**slot);
        slot->reset();
        reap(process_id, std::move(child), kWorkerLabel);
        {
          std::lock_guard lock(mutex_);
          entry->finished = true;
          ++finished_workers_;
        }
        changed_.notify_all();
      });
      std::lock_guard lock(mutex_);
      entry->thread = std::move(thread);
    } catch (const std::system_error& error) {
      {
        std::lock_guard lock(mutex_);
        workers_.erase(entry);
      }
      log_line(area_of(process_id),
               fmt::format("Failed to start PTY reaper worker: {}", error.code().message()));
      reap(process_id, std::move(**slot), kFallbackLabel);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ReaperMessage> queue_;
  std::list<Worker> workers_;
  size_t finished_workers_ = 0;
  bool closed_ = false;
  std::thread thread_;
};

struct CoordinatorCell {
  PtyReaperCoordinator coordinator;
  std::expected<void, std::string> started = coordinator.start();
};

CoordinatorCell& coordinator_cell() {
  static CoordinatorCell cell;
  return cell;
}

}  // namespace

std::expected<void, IoError> kill_pty_child(platform::PtyChild& child) {
  auto killed = child.signal_group(SIGKILL);
  if (!killed && killed.error() != IoError::from_errno(ESRCH, "kill")) return killed;
  return {};
}

std::expected<void, std::string> ensure_pty_reaper_coordinator() {
  return coordinator_cell().started;
}

void hand_to_pty_reaper(int64_t process_id, platform::PtyChild child) {
  CoordinatorCell& cell = coordinator_cell();
  if (!cell.started) {
    // Every launched child passed the launch preflight, so the coordinator runs.
    log_line(area_of(process_id),
             fmt::format("PTY reaper coordinator was unavailable after successful launch "
                         "preflight: {}",
                         cell.started.error()));
    std::abort();
  }
  cell.coordinator.send(process_id, std::move(child));
}

bool kill_pty_child_bounded(int64_t process_id, platform::PtyChild child,
                            std::chrono::milliseconds limit) {
  if (auto killed = kill_pty_child(child); !killed) {
    log_line(area_of(process_id),
             fmt::format("Failed to kill PTY child: {}", killed.error().display()));
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto waited =
        child.wait_for_exit(std::clamp(left, std::chrono::milliseconds(0), kPollInterval));
    if (!waited) {
      log_line(area_of(process_id),
               fmt::format("Failed to poll killed PTY child: {}", waited.error().display()));
      break;
    }
    if (*waited) return true;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  hand_to_pty_reaper(process_id, std::move(child));
  return false;
}

}  // namespace plax
