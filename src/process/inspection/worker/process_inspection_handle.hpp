#pragma once

// The requesters' door to the one process inspection worker: starts the worker thread (again,
// after a failed start, at most every 250 ms), queues jobs without waiting and waits for
// answers with a deadline. The handle owns the thread: dropping it closes the queue and joins
// the worker after its current job.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "process/inspection/worker/inspection_job_queue.hpp"
#include "process/inspection/worker/inspection_reply.hpp"
#include "process/inspection/worker/inspection_thread.hpp"
#include "process/inspection/worker/inspection_worker.hpp"

namespace plax::inspection {

/// How long a requester waits for its answer.
inline constexpr std::chrono::seconds kInspectionAnswerTimeout{5};
/// How long after a failed start the next request may try again.
inline constexpr std::chrono::milliseconds kInspectionStartRetryDelay{250};

/// A queued request: where the answer arrives. Dropping it raises the job's cancel token, so
/// that a job nobody waits for any more is skipped or its listing abandoned.
class InspectionRequest {
 public:
  InspectionRequest(InspectionCancelToken cancel, InspectionReplyReceiver answer)
      : cancel_(std::move(cancel)), answer_(std::move(answer)) {}
  InspectionRequest(InspectionRequest&& other) noexcept
      : cancel_(other.cancel_),
        answer_(other.answer_),
        owner_(std::exchange(other.owner_, false)) {}
  InspectionRequest& operator=(InspectionRequest&&) = delete;
  ~InspectionRequest() {
    if (owner_) cancel_.cancel();
  }

  /// Waits until the answer arrives, the worker drops the job, or `deadline` passes.
  std::expected<InspectionAnswer, InspectionWaitFailure> wait_until(
      std::chrono::steady_clock::time_point deadline) {
    return answer_.wait_until(deadline);
  }

  const InspectionCancelToken& cancel_token() const { return cancel_; }

 private:
  InspectionCancelToken cancel_;
  InspectionReplyReceiver answer_;
  bool owner_ = true;
};

class ProcessInspectionHandle {
 public:
  using Clock = std::chrono::steady_clock;

  /// Builds the queue and the worker state and tries once to start the worker thread (a
  /// failed start is retried by a later request).
  explicit ProcessInspectionHandle(
      std::shared_ptr<std::atomic<uint64_t>> generation,
      InspectionWorkerEnvironment environment = {},
      InspectionThreadSpawner spawner = spawn_inspection_worker_thread,
      std::function<Clock::time_point()> now = [] { return Clock::now(); });
  ProcessInspectionHandle(const ProcessInspectionHandle&) = delete;
  ProcessInspectionHandle& operator=(const ProcessInspectionHandle&) = delete;
  /// Closes the queue (waiting jobs are answered "worker stopped") and joins the worker.
  ~ProcessInspectionHandle();

  /// Makes sure the worker thread runs; the refusal text otherwise.
  std::expected<void, std::string> start_worker();

  /// Queues one job without waiting. `caller` must be a static label.
  std::expected<InspectionRequest, std::string> request_port_inspection(
      std::span<const ProcessSnapshot> processes, std::span<const uint32_t> extra_pids,
      std::string_view caller);

  /// Queues one job and waits for its answer at most `timeout`; the job is cancelled whatever
  /// the outcome.
  std::expected<std::vector<ProcessInspection>, std::string> inspect_process_ports(
      std::span<const ProcessSnapshot> processes, std::span<const uint32_t> extra_pids,
      std::string_view caller, Clock::duration timeout = kInspectionAnswerTimeout);

  /// Callers add one to it to get fresh answers instead of cached ones.
  const std::shared_ptr<std::atomic<uint64_t>>& generation() const { return generation_; }

 private:
  enum class StartPhase { Pending, Starting, Running };
  struct StartGate {
    StartPhase phase = StartPhase::Pending;
    std::optional<Clock::time_point> last_attempt;
    InspectionThreadSpawner spawner;
    std::thread thread;
  };
  /// The routine lives here rather than in the spawned thread's closure, so that a failed
  /// start loses nothing and the next attempt runs the same worker on the same queue.
  struct RoutineCell {
    std::mutex mutex;
    std::optional<std::move_only_function<void()>> routine;
  };

  std::shared_ptr<InspectionJobQueue> queue_;
  std::shared_ptr<std::atomic<uint64_t>> generation_;
  std::function<Clock::time_point()> now_;
  std::shared_ptr<RoutineCell> routine_;
  std::mutex gate_mutex_;
  StartGate gate_;
};

/// The text a requester sees when it got no answer.
std::string inspection_wait_failure_text(InspectionWaitFailure failure);

}  // namespace plax::inspection
