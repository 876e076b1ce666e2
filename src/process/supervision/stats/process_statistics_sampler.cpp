#include "process/supervision/stats/process_statistics_sampler.hpp"

#include "common/log.hpp"

namespace plax {
namespace {

bool same_run(const ProcessInstance& instance, const StatsCandidate& candidate) {
  return instance.status == ProcessStatus::Running && instance.pid == candidate.pid &&
         instance.run_epoch == candidate.run_epoch && instance.started_at == candidate.started_at;
}

// The record takes the sample only while it describes the very run that was sampled and
// holds nothing newer.
void write_record_statistics(ProcessSnapshotStore& records, const StatsCandidate& candidate,
                             const ProcessStatsDelta& delta) {
  records.with_records([&](ProcessSnapshotMap& map) {
    auto found = map.find(candidate.process_id);
    if (found == map.end()) return;
    ProcessSnapshot& record = found->second;
    if (record.status != ProcessStatus::Running || record.run_epoch != candidate.run_epoch ||
        record.pid != candidate.pid) {
      return;
    }
    if (record.stats_revision && *record.stats_revision >= delta.stats_revision) return;
    record.cpu_percent = delta.cpu_percent;
    record.memory_bytes = delta.memory_bytes;
    record.active_subprocess_count = delta.active_subprocess_count;
    record.uptime_seconds = delta.uptime_seconds;
    record.stats_revision = delta.stats_revision;
  });
}

}  // namespace

std::vector<StatsCandidate> collect_stats_candidates(
    std::span<const RegisteredInstance> registered) {
  std::vector<StatsCandidate> candidates;
  for (const auto& [process_id, handle] : registered) {
    auto instance = handle->lock();
    if (!instance) continue;
    if ((*instance)->status != ProcessStatus::Running || !(*instance)->pid) continue;
    candidates.push_back(StatsCandidate{.instance = handle,
                                        .process_id = process_id,
                                        .pid = *(*instance)->pid,
                                        .run_epoch = (*instance)->run_epoch,
                                        .started_at = (*instance)->started_at});
  }
  return candidates;
}

std::unordered_set<int32_t> managed_process_pids(ProcessSnapshotStore& records) {
  std::unordered_set<int32_t> pids;
  records.with_records([&](ProcessSnapshotMap& map) {
    for (const auto& [id, record] : map) {
      if (record.pid && *record.pid > 0) pids.insert(static_cast<int32_t>(*record.pid));
    }
  });
  return pids;
}

std::vector<ProcessStatsDelta> apply_process_statistics(
    std::span<const StatsCandidate> candidates,
    const std::unordered_map<int32_t, ProcessTreeStats>& stats, ProcessSnapshotStore& records,
    std::chrono::steady_clock::time_point now) {
  std::vector<ProcessStatsDelta> updates;
  for (const StatsCandidate& candidate : candidates) {
    auto found = stats.find(static_cast<int32_t>(candidate.pid));
    if (found == stats.end()) continue;
    const ProcessTreeStats& fresh = found->second;

    auto instance = candidate.instance->lock();
    if (!instance) continue;
    ProcessInstance& run = **instance;
    if (!same_run(run, candidate)) continue;
    const LastProcessStats last{.cpu_percent = run.cpu_percent,
                                .memory_bytes = run.memory_bytes,
                                .active_subprocess_count = run.active_subprocess_count};
    if (!process_stats_changed(last, fresh)) continue;

    run.cpu_percent = fresh.cpu_percent;
    run.memory_bytes = fresh.memory_bytes;
    run.active_subprocess_count = fresh.active_subprocess_count;
    run.stats_revision = next_stats_revision(run.stats_revision);

    const ProcessStatsDelta delta{
        .process_id = candidate.process_id,
        .project_id = run.project_id,
        .run_epoch = candidate.run_epoch,
        .pid = candidate.pid,
        .stats_revision = run.stats_revision,
        .cpu_percent = fresh.cpu_percent,
        .memory_bytes = fresh.memory_bytes,
        .active_subprocess_count = fresh.active_subprocess_count,
        .uptime_seconds = run_uptime_seconds(candidate.started_at, now),
    };
    // The instance stays locked: its lock comes before the records' in the lock order.
    write_record_statistics(records, candidate, delta);
    updates.push_back(delta);
  }
  return updates;
}

void emit_process_stats_updated(RuntimeEventSink& sink,
                                std::span<const ProcessStatsDelta> updates) {
  if (updates.empty()) return;
  auto payload = write_runtime_event_payload(
      kProcessStatsUpdatedEvent,
      [&](nlohmann::ordered_json& out) { write_process_stats_updated(out, updates); });
  if (!payload) return;
  (void)emit_runtime_event(sink, kProcessStatsUpdatedEvent, *payload);
}

std::expected<void, IoError> ProcessStatisticsSampler::prime() {
  return table_.refresh(platform::VanishedProcesses::Keep);
}

std::vector<ProcessStatsDelta> ProcessStatisticsSampler::sample(
    std::span<const RegisteredInstance> registered, ProcessSnapshotStore& records,
    const RuntimeEventSinkBinding& binding, bool events_enabled,
    std::chrono::steady_clock::time_point now) {
  const std::vector<StatsCandidate> candidates = collect_stats_candidates(registered);
  if (candidates.empty()) return {};

  std::vector<int32_t> roots;
  roots.reserve(candidates.size());
  for (const StatsCandidate& candidate : candidates) {
    roots.push_back(static_cast<int32_t>(candidate.pid));
  }
  const std::unordered_set<int32_t> excluded = managed_process_pids(records);

  if (auto refreshed = table_.refresh(platform::VanishedProcesses::Remove); !refreshed) {
    log_info("Process stats", "Cannot read the process table: {}", refreshed.error().display());
    return {};
  }
  const auto stats = compute_tree_stats_by_pid(table_.processes(), roots, excluded);
  std::vector<ProcessStatsDelta> updates =
      apply_process_statistics(candidates, stats, records, now);

  if (events_enabled && binding.sink() != nullptr) {
    emit_process_stats_updated(*binding.sink(), updates);
  }
  return updates;
}

}  // namespace plax
