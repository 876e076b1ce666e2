#include "process/inspection/worker/process_inspection_handle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "common/log.hpp"

namespace plax::inspection {
namespace {

constexpr const char* kStartupPending = "Port inspection unavailable: worker startup pending";

std::vector<uint32_t> job_pids(std::span<const ProcessSnapshot> processes,
                               std::span<const uint32_t> extra_pids) {
  std::vector<uint32_t> pids(extra_pids.begin(), extra_pids.end());
  for (const auto& process : processes) {
    if (process.pid) pids.push_back(*process.pid);
  }
  std::erase_if(pids, [](uint32_t pid) { return pid < 1; });
  std::ranges::sort(pids);
  auto [first, last] = std::ranges::unique(pids);
  pids.erase(first, last);
  return pids;
}

}  // namespace

std::string inspection_wait_failure_text(InspectionWaitFailure failure) {
  switch (failure) {
    case InspectionWaitFailure::Stopped:
      return "Port inspection worker stopped";
    case InspectionWaitFailure::TimedOut:
      return "Port inspection timed out";
  }
  return "Port inspection worker stopped";
}

ProcessInspectionHandle::ProcessInspectionHandle(std::shared_ptr<std::atomic<uint64_t>> generation,
                                                 InspectionWorkerEnvironment environment,
                                                 InspectionThreadSpawner spawner,
                                                 std::function<Clock::time_point()> now)
    : queue_(std::make_shared<InspectionJobQueue>()),
      generation_(std::move(generation)),
      now_(std::move(now)),
      routine_(std::make_shared<RoutineCell>()) {
  gate_.spawner = std::move(spawner);
  auto state = std::make_unique<InspectionWorkerState>(InspectionJobReceiver(queue_), generation_,
                                                       std::move(environment));
  routine_->routine = [state = std::move(state)]() mutable {
    run_process_inspection_worker(std::move(*state));
  };
  (void)start_worker();
}

ProcessInspectionHandle::~ProcessInspectionHandle() {
  queue_->close();
  std::thread thread;
  {
    std::lock_guard lock(gate_mutex_);
    thread = std::move(gate_.thread);
  }
  if (thread.joinable()) thread.join();
}

std::expected<void, std::string> ProcessInspectionHandle::start_worker() {
  InspectionThreadSpawner spawner;
  {
    std::lock_guard lock(gate_mutex_);
    switch (gate_.phase) {
      case StartPhase::Running:
        return {};
      case StartPhase::Starting:
        return std::unexpected(kStartupPending);
      case StartPhase::Pending:
        break;
    }
    if (gate_.last_attempt) {
      const auto now = now_();
      // A clock that reads earlier than the attempt counts as too soon.
      if (now < *gate_.last_attempt || now - *gate_.last_attempt < kInspectionStartRetryDelay) {
        return std::unexpected(kStartupPending);
      }
    }
    gate_.phase = StartPhase::Starting;
    spawner = std::move(gate_.spawner);
  }

  auto thread = spawner([cell = routine_] {
    std::optional<std::move_only_function<void()>> routine;
    {
      std::lock_guard lock(cell->mutex);
      routine.swap(cell->routine);
    }
    if (routine && *routine) (*routine)();
  });

  std::lock_guard lock(gate_mutex_);
  if (!thread) {
    gate_.phase = StartPhase::Pending;
    gate_.last_attempt = now_();
    gate_.spawner = std::move(spawner);
    log_raw_line(
        fmt::format("process_inspection status=worker_start_failed error={}", thread.error()));
    return std::unexpected(kStartupPending);
  }
  gate_.phase = StartPhase::Running;
  gate_.thread = std::move(*thread);
  return {};
}

std::expected<InspectionRequest, std::string> ProcessInspectionHandle::request_port_inspection(
    std::span<const ProcessSnapshot> processes, std::span<const uint32_t> extra_pids,
    std::string_view caller) {
  if (processes.size() > kMaxProcessesPerInspection) {
    return std::unexpected(fmt::format("Port inspection is limited to {} processes per request",
                                       kMaxProcessesPerInspection));
  }
  if (auto started = start_worker(); !started) return std::unexpected(started.error());

  auto [sender, receiver] = make_inspection_reply();
  InspectionCancelToken cancel;
  InspectionJob job{.reply = std::move(sender),
                    .processes = {processes.begin(), processes.end()},
                    .pids = job_pids(processes, extra_pids),
                    .enqueued_at = now_(),
                    .caller = caller,
                    .cancel = cancel};
  if (auto queued = queue_->try_push(std::move(job)); !queued) {
    return std::unexpected(fmt::format("Port inspection unavailable: {}",
                                       inspection_queue_refusal_text(queued.error())));
  }
  return InspectionRequest(std::move(cancel), std::move(receiver));
}

std::expected<std::vector<ProcessInspection>, std::string>
ProcessInspectionHandle::inspect_process_ports(std::span<const ProcessSnapshot> processes,
                                               std::span<const uint32_t> extra_pids,
                                               std::string_view caller, Clock::duration timeout) {
  auto request = request_port_inspection(processes, extra_pids, caller);
  if (!request) return std::unexpected(request.error());
  const auto start = Clock::now();
  // A deadline past the clock's range waits as long as the clock can count.
  const auto deadline =
      timeout > Clock::time_point::max() - start ? Clock::time_point::max() : start + timeout;
  // Leaving here drops the request, which cancels the job whatever the outcome.
  auto waited = request->wait_until(deadline);
  if (!waited) return std::unexpected(inspection_wait_failure_text(waited.error()));
  return std::move(*waited);
}

}  // namespace plax::inspection
