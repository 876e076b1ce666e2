#pragma once

// The bounded queue between the requesters and the inspection worker. Either side can close it:
// the handle when the runtime ends, the worker when it returns. Jobs still waiting when it closes
// are dropped, which answers their requesters that the worker stopped.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "process/inspection/worker/inspection_job.hpp"

namespace plax::inspection {

/// How many jobs may wait for the worker.
inline constexpr size_t kInspectionQueueCapacity = 64;

enum class InspectionQueueRefusal {
  Full,
  Closed,
};

/// The reason as the refusal message shows it.
const char* inspection_queue_refusal_text(InspectionQueueRefusal refusal);

class InspectionJobQueue {
 public:
  explicit InspectionJobQueue(size_t capacity = kInspectionQueueCapacity) : capacity_(capacity) {}

  /// Queues the job without waiting; a refused job is dropped.
  std::expected<void, InspectionQueueRefusal> try_push(InspectionJob job);

  /// The next job, waiting for one; nothing once the queue is closed.
  std::optional<InspectionJob> pop();

  /// Closes the queue and drops the jobs still waiting.
  void close();

  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<InspectionJob> jobs_;
  size_t capacity_;
  bool closed_ = false;
};

/// The worker's end of the queue; the queue closes when it is dropped, so a worker that ends
/// turns every later request into a refusal instead of a job nobody reads.
class InspectionJobReceiver {
 public:
  explicit InspectionJobReceiver(std::shared_ptr<InspectionJobQueue> queue)
      : queue_(std::move(queue)) {}
  InspectionJobReceiver(InspectionJobReceiver&&) noexcept = default;
  InspectionJobReceiver& operator=(InspectionJobReceiver&&) = delete;
  ~InspectionJobReceiver() {
    if (queue_) queue_->close();
  }

  std::optional<InspectionJob> next() { return queue_->pop(); }

 private:
  std::shared_ptr<InspectionJobQueue> queue_;
};

}  // namespace plax::inspection
