#include "process/inspection/worker/inspection_job_queue.hpp"

#include <utility>

namespace plax::inspection {

const char* inspection_queue_refusal_text(InspectionQueueRefusal refusal) {
  switch (refusal) {
    case InspectionQueueRefusal::Full:
      return "sending on a full channel";
    case InspectionQueueRefusal::Closed:
      return "sending on a closed channel";
  }
  return "sending on a closed channel";
}

std::expected<void, InspectionQueueRefusal> InspectionJobQueue::try_push(InspectionJob job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(InspectionQueueRefusal::Closed);
    if (jobs_.size() >= capacity_) return std::unexpected(InspectionQueueRefusal::Full);
    jobs_.push_back(std::move(job));
  }
  changed_.notify_one();
  return {};
}

std::optional<InspectionJob> InspectionJobQueue::pop() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
  if (closed_) return std::nullopt;
  InspectionJob job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

void InspectionJobQueue::close() {
  std::deque<InspectionJob> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  changed_.notify_all();
  // `dropped` goes out of scope here, outside the lock: each job's reply sender wakes its
  // requester as it is destroyed.
}

size_t InspectionJobQueue::size() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

}  // namespace plax::inspection
