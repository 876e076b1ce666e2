#pragma once

// The two threads of the process manager that its shutdown joins: the exit delivery
// worker, and the process statistics sampler with its slot. Each thread handle goes to
// exactly one joiner; a second caller waits for that join to end.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace plax {

/// The exit delivery worker's join handle.
class ExitDeliveryWorkerHandle {
 public:
  ExitDeliveryWorkerHandle() = default;
  ExitDeliveryWorkerHandle(const ExitDeliveryWorkerHandle&) = delete;
  ExitDeliveryWorkerHandle& operator=(const ExitDeliveryWorkerHandle&) = delete;
  ~ExitDeliveryWorkerHandle() { join(); }

  /// Installs a started worker; one still held is joined first.
  void set(std::thread worker);
  /// Moves the handle out and joins it, holding the lock for the join, so that a second
  /// caller waits for that join to end and then finds nothing.
  void join();

 private:
  std::mutex mutex_;
  std::optional<std::thread> thread_;
};

/// The statistics sampler's slot: empty, running, stop requested, or being joined under a
/// join token; once closed, no sampler starts again.
class StatisticsSamplerSlot {
 public:
  StatisticsSamplerSlot() = default;
  StatisticsSamplerSlot(const StatisticsSamplerSlot&) = delete;
  StatisticsSamplerSlot& operator=(const StatisticsSamplerSlot&) = delete;
  ~StatisticsSamplerSlot();

  /// Starts `body` with its run flag, unless the slot is closed or holds a thread.
  bool start(std::function<void(const std::atomic<bool>& run)> body);

  /// Marks the slot closed and, when a sampler runs, clears its run flag and marks the slot
  /// stop requested. Called under the coordinator's lock (the slot's lock is taken after it).
  void close_and_request_stop();
  /// Joins a stop-requested sampler, or waits for the caller that is joining it.
  void join_stopped();

  bool closed() const;
  bool holds_thread() const;

 private:
  enum class Phase { Empty, Running, StopRequested, BeingJoined };

  mutable std::mutex mutex_;
  std::condition_variable joined_;
  Phase phase_ = Phase::Empty;
  bool closed_ = false;
  uint64_t join_token_ = 0;
  uint64_t next_token_ = 0;
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> run_;
};

/// The manager's threads that its exit delivery shutdown stops and joins.
struct ManagerThreads {
  ExitDeliveryWorkerHandle exit_delivery_worker;
  StatisticsSamplerSlot sampler;
  /// Cleared when the sampler is asked to stop.
  std::atomic<bool> sampler_active{false};
};

}  // namespace plax
