#include "process/pty/pid_tracker/tracked_process_classification.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace plax {
namespace {

constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;
constexpr uint64_t kFileTimeUnitsPerSecond = 10'000'000ULL;

/// Whether the row's process is alive and is the one that was recorded.
bool row_is_running(const SpawnedProcessRecord& row, const LiveProcessMap& live) {
  if (row.pid <= 0) return false;
  auto found = live.find(row.pid);
  if (found == live.end()) return false;
  const uint64_t start_seconds = found->second;
  if (start_seconds == 0) return true;
  auto created = parse_creation_identity(row.spawned_at);
  // A legacy row holds only its insertion time, which cannot disprove a live pid.
  if (!created) return true;
  return start_seconds == (*created - kUnixEpochFileTime) / kFileTimeUnitsPerSecond;
}

bool is_own_managed(const SpawnedProcessRecord& row, int32_t host_pid) {
  return row.process_id.has_value() && row.owner_pid == host_pid;
}

bool has_foreign_owner(const SpawnedProcessRecord& row, int32_t host_pid) {
  return row.owner_pid > 0 && row.owner_pid != host_pid;
}

}  // namespace

std::vector<SpawnedProcessRecord> classify_tracked_rows(std::vector<SpawnedProcessRecord> rows,
                                                        bool include_own_managed, int32_t host_pid,
                                                        const LiveProcessMap& live) {
  std::vector<SpawnedProcessRecord> kept;
  kept.reserve(rows.size());
  for (SpawnedProcessRecord& row : rows) {
    if (!include_own_managed && is_own_managed(row, host_pid)) continue;
    // Another host's row is an orphan only once that host is shown to be gone; an empty
    // list shows nothing.
    if (has_foreign_owner(row, host_pid) && (live.empty() || live.contains(row.owner_pid))) {
      continue;
    }
    row.is_running = row_is_running(row, live);
    kept.push_back(std::move(row));
  }
  return kept;
}

PidTrackerResult<std::vector<SpawnedProcessRecord>> classify_tracked_processes(
    std::vector<SpawnedProcessRecord> rows, bool include_own_managed) {
  const auto started = std::chrono::steady_clock::now();
  const auto host_pid = static_cast<int32_t>(spawned_process_owner_pid());
  const size_t selected = rows.size();
  const bool needs_live = std::ranges::any_of(rows, [&](const SpawnedProcessRecord& row) {
    return include_own_managed || !is_own_managed(row, host_pid);
  });
  const auto live =
      needs_live ? load_live_process_start_times() : PidTrackerResult<LiveProcessMap>{};
  if (!live) return std::unexpected(live.error());
  auto kept = classify_tracked_rows(std::move(rows), include_own_managed, host_pid, *live);
  if (pid_recovery_metrics_enabled()) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    std::fprintf(stderr, "pid_recovery classify selected=%zu eligible=%zu elapsed_us=%lld\n",
                 selected, kept.size(), static_cast<long long>(elapsed.count()));
  }
  return kept;
}

PidTrackerResult<std::vector<OrphanedProcess>> list_orphaned_processes(PidTracker& tracker) {
  auto rows = list_spawned_processes(tracker);
  if (!rows) return std::unexpected(rows.error());
  auto kept = classify_tracked_processes(std::move(*rows), false);
  if (!kept) return std::unexpected(kept.error());
  std::vector<OrphanedProcess> orphans;
  orphans.reserve(kept->size());
  for (SpawnedProcessRecord& row : *kept) {
    orphans.push_back(OrphanedProcess{row.id, row.pid, row.pgid, std::move(row.project_path),
                                      std::move(row.process_name), std::move(row.command),
                                      std::move(row.spawned_at), row.is_running});
  }
  return orphans;
}

std::string orphaned_process_json(const OrphanedProcess& orphan) {
  nlohmann::ordered_json json;
  json["id"] = orphan.id;
  json["pid"] = orphan.pid;
  if (orphan.pgid) {
    json["pgid"] = *orphan.pgid;
  } else {
    json["pgid"] = nullptr;
  }
  json["projectPath"] = orphan.project_path;
  json["processName"] = orphan.process_name;
  json["command"] = orphan.command;
  json["spawnedAt"] = orphan.spawned_at;
  json["isRunning"] = orphan.is_running;
  return json.dump();
}

}  // namespace plax
