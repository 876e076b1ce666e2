#include "process/manager/shutdown/shutdown_sweep.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "common/log.hpp"
#include "process/manager/active_start.hpp"
#include "process/manager/shutdown/exact_sweeps.hpp"
#include "process/manager/shutdown/exit_delivery_shutdown.hpp"
#include "process/manager/shutdown/final_cleanup.hpp"

namespace plax {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kActiveStartDeadline{1000};

int64_t elapsed_ms(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

void stop_all(const ProcessManager& manager, const PendingCollector& collect) {
  log_line("Shutdown", "stop_all: begin");
  begin_shutdown_stop_all(manager);
  const std::vector<PendingProcess> pending =
      wait_for_all_exit(manager, kStopAllWaitSeconds, collect);
  if (!pending.empty()) {
    log_line("Shutdown", fmt::format("stop_all: force-killing remaining after {}s {}",
                                     kStopAllWaitSeconds, format_pending_processes(pending)));
  } else {
    log_line("Shutdown",
             fmt::format("stop_all: graceful shutdown completed within {}s", kStopAllWaitSeconds));
  }
  force_kill_remaining(manager);
}

std::vector<PendingProcess> wait_for_all_exit(const ProcessManager& manager, uint64_t timeout_secs,
                                              const PendingCollector& collect) {
  const PendingCollector poll = collect ? collect : PendingCollector(collect_pending_processes);
  const auto start = Clock::now();
  const auto timeout = std::chrono::seconds(timeout_secs);
  const auto deadline = start + timeout;
  const DrainedStarts drained = drain_active_starts(lifecycle_admission(manager), deadline);
  std::vector<PendingProcess> pending = poll(manager, deadline);
  for (int64_t id : drained.active) pending.push_back(PendingProcess{.process_id = id});
  std::stable_sort(
      pending.begin(), pending.end(),
      [](const PendingProcess& a, const PendingProcess& b) { return a.process_id < b.process_id; });
  pending.erase(std::unique(pending.begin(), pending.end(),
                            [](const PendingProcess& a, const PendingProcess& b) {
                              return a.process_id == b.process_id;
                            }),
                pending.end());
  if (pending.empty()) {
    log_line("Shutdown",
             fmt::format("wait_for_all_exit: no pending processes at start timeout_ms={}",
                         timeout_secs * 1000));
    return pending;
  }
  while (true) {
    const auto elapsed = Clock::now() - start;
    if (elapsed >= timeout) break;
    const auto remaining = timeout - elapsed;
    const auto nap = std::clamp<Clock::duration>(remaining - kPendingCollectionBound,
                                                 Clock::duration::zero(), kExitPollInterval);
    std::this_thread::sleep_for(nap);
    pending = poll(manager, deadline);
    if (pending.empty()) {
      log_line("Shutdown", fmt::format("wait_for_all_exit: all processes exited elapsed_ms={}",
                                       elapsed_ms(start)));
      return pending;
    }
    if (remaining <= kPendingCollectionBound) break;
  }
  log_line("Shutdown", fmt::format("wait_for_all_exit: timeout elapsed_ms={} {}", elapsed_ms(start),
                                   format_pending_processes(pending)));
  return pending;
}

void force_kill_remaining(const ProcessManager& manager) {
  fence_lifecycle_admission(lifecycle_admission(manager));
  const DrainedStarts drained =
      drain_active_starts(lifecycle_admission(manager), Clock::now() + kActiveStartDeadline);
  if (!drained.active.empty()) {
    log_line("Shutdown",
             fmt::format("force_kill_remaining: abandoned active starts after lifecycle "
                         "deadline: {}",
                         format_process_id_list(drained.active)));
  }
  const bool finish_exits = begin_exit_delivery_shutdown(manager);
  // An early exit from here still closes the coordinator on the way out.
  std::optional<ExitDeliveryCloseGuard> close_guard;
  if (finish_exits) close_guard.emplace(manager);
  stop_all_provider_session_workers(*manager.provider_workers);

  ExactKillSweepResult swept = exact_kill_sweep(manager, "shutdown-force-kill");
  for (ExitPresentation& presentation : swept.presentations) {
    auto presented =
        present_exact_exit(manager, presentation.process_id, presentation.handle,
                           std::move(presentation.reason), std::move(presentation.claim));
    if (!presented) {
      log_line("Shutdown", fmt::format("Could not present process {} final exit: {}",
                                       presentation.process_id, presented.error().display()));
    }
  }
  swept.presentations.clear();
  for (const SpawnedOsProcess& spawned : swept.untrack) untrack_spawned_process(manager, spawned);
  if (finish_exits) {
    finish_exit_delivery_shutdown(manager);
    close_guard->disarm();
  }
  final_cleanup(manager, swept.cleanup_ids);
  log_line("Shutdown",
           fmt::format("force_kill_remaining: killed {}", format_pending_processes(swept.killed)));
  if (!swept.abandoned.empty()) {
    log_line("Shutdown", fmt::format("force_kill_remaining: exact control abandoned {}",
                                     format_pending_processes(swept.abandoned)));
  }
}

}  // namespace plax
