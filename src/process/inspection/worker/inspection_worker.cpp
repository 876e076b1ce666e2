#include "process/inspection/worker/inspection_worker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_set>

#include "common/log.hpp"
#include "process/inspection/records/inspection_records.hpp"
#include "process/inspection/tree_descendants.hpp"
#include "process/ports/os_listing_stats.hpp"

namespace plax::inspection {
namespace {

using Clock = std::chrono::steady_clock;

uint64_t queue_wait_ms(Clock::time_point now, Clock::time_point enqueued_at) {
  if (now <= enqueued_at) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - enqueued_at).count());
}

bool waited_too_long(Clock::time_point now, Clock::time_point enqueued_at) {
  return now > enqueued_at && std::chrono::duration_cast<std::chrono::seconds>(now - enqueued_at) >=
                                  kInspectionJobMaxQueueWait;
}

void notice_generation(InspectionWorkerState& state) {
  const uint64_t generation = state.generation->load();
  if (generation == state.last_seen_generation) return;
  state.cache.mark_all_stale();
  state.last_table_refresh.reset();
  state.last_seen_generation = generation;
}

void refresh_process_table(InspectionWorkerState& state, Clock::time_point now) {
  if (state.last_table_refresh) {
    const auto last = *state.last_table_refresh;
    // A clock that reads earlier than the last refresh counts as no time passed.
    if (now <= last || now - last <= kProcessTableMaxAge) return;
  }
  auto table = state.environment.read_process_table();
  if (table) {
    state.process_table = std::move(*table);
  } else {
    log_raw_line(fmt::format("process_inspection status=process_table_failed error={}",
                             table.error().display()));
    state.process_table.clear();
  }
  state.child_index = build_child_process_index(state.process_table);
  state.last_table_refresh = now;
}

std::vector<int32_t> roots_of(std::span<const ProcessSnapshot> processes,
                              std::span<const uint32_t> job_pids) {
  const auto targets = build_inspection_targets(processes);
  std::vector<int32_t> roots;
  bool without_pid = false;
  for (const auto& target : targets) {
    if (target.pid) {
      roots.push_back(static_cast<int32_t>(*target.pid));
    } else {
      without_pid = true;
    }
  }
  if (without_pid) {
    for (uint32_t pid : job_pids) roots.push_back(static_cast<int32_t>(pid));
    std::ranges::sort(roots);
    auto [first, last] = std::ranges::unique(roots);
    roots.erase(first, last);
  }
  return roots;
}

std::vector<ProcessInspection> inspect(InspectionWorkerState& state, const InspectionJob& job,
                                       uint64_t queue_wait) {
  notice_generation(state);
  const auto roots = roots_of(job.processes, job.pids);
  refresh_process_table(state, state.environment.scan.now());

  std::unordered_set<int32_t> requested;
  for (uint32_t pid : job.pids) {
    if (pid >= 1) requested.insert(static_cast<int32_t>(pid));
  }
  for (int32_t root : roots) {
    if (root >= 1) requested.insert(root);
  }

  TreeMap trees;
  for (int32_t root : roots) {
    if (root < 1) continue;
    std::vector<int32_t> tree{root};
    auto descendants = collect_tree_descendants(root, state.child_index, requested);
    tree.insert(tree.end(), descendants.begin(), descendants.end());
    trees.insert_or_assign(root, std::move(tree));
  }

  std::unordered_map<int32_t, uint64_t> known_start_times;
  for (const auto& process : state.process_table) {
    known_start_times.emplace(process.pid, process.start_time);
  }
  StartTimeMap start_times;
  for (const auto& [root, tree] : trees) {
    for (int32_t pid : tree) {
      if (auto found = known_start_times.find(pid); found != known_start_times.end()) {
        start_times.emplace(pid, found->second);
      }
    }
  }

  auto results = scan_process_tree(state.cache, job.processes, job.pids, trees, start_times,
                                   state.environment.scan);
  for (auto& result : results) result.metadata.queue_wait_ms = queue_wait;

  if (port_inspection_metrics_enabled()) {
    const auto cache_hits = std::ranges::count_if(
        results, [](const ProcessInspection& result) { return result.metadata.source == "cache"; });
    log_raw_line(fmt::format("process_inspection caller={} queue_ms={} cache_hits={} processes={}",
                             job.caller, queue_wait, cache_hits, results.size()));
  }
  return results;
}

std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

void run_inspection_job(InspectionWorkerState& state, InspectionJob job) {
  const auto now = state.environment.scan.now();
  if (job.cancel.cancelled() || waited_too_long(now, job.enqueued_at)) return;

  publish_inspection_cancel_token(job.cancel);
  ports::os_listing_stats() = {};
  const uint64_t queue_wait = queue_wait_ms(now, job.enqueued_at);

  InspectionAnswer answer;
  try {
    answer = inspect(state, job, queue_wait);
  } catch (...) {
    const std::string reason = describe_current_exception();
    log_raw_line(
        fmt::format("process_inspection status=job_failed caller={} error={}", job.caller, reason));
    // The failure may have left a half-updated cache or table: start both afresh.
    state.cache.mark_all_stale();
    state.last_table_refresh.reset();
    answer = std::unexpected(fmt::format("Port inspection failed: {}", reason));
  }
  job.reply.send(std::move(answer));
}

void run_process_inspection_worker(InspectionWorkerState state) {
  while (auto job = state.jobs.next()) run_inspection_job(state, std::move(*job));
}

}  // namespace plax::inspection
