#include "process/manager/process_snapshot_store.hpp"

namespace plax {
namespace {

bool same_running_run(const ProcessSnapshot& stored, const ProcessSnapshot& fresh) {
  return stored.status == ProcessStatus::Running && fresh.status == ProcessStatus::Running &&
         stored.run_epoch == fresh.run_epoch && stored.pid == fresh.pid;
}

bool flag_of(const SharedFlag& flag) { return flag && flag->load(); }

}  // namespace

void merge_process_snapshot(ProcessSnapshotMap& map, ProcessSnapshot snapshot) {
  auto found = map.find(snapshot.id);
  if (found == map.end()) {
    map.emplace(snapshot.id, std::move(snapshot));
    return;
  }
  const ProcessSnapshot& stored = found->second;
  if (same_running_run(stored, snapshot) && stored.stats_revision &&
      snapshot.stats_revision.value_or(0) < *stored.stats_revision) {
    snapshot.cpu_percent = stored.cpu_percent;
    snapshot.memory_bytes = stored.memory_bytes;
    snapshot.active_subprocess_count = stored.active_subprocess_count;
    snapshot.uptime_seconds = stored.uptime_seconds;
    snapshot.stats_revision = stored.stats_revision;
  }
  found->second = std::move(snapshot);
}

void ProcessSnapshotStore::store_process_record(ProcessSnapshot snapshot) {
  std::lock_guard lock(mutex_);
  merge_process_snapshot(snapshots_, std::move(snapshot));
}

void ProcessSnapshotStore::remove_process_snapshot(int64_t process_id) {
  std::lock_guard lock(mutex_);
  snapshots_.erase(process_id);
}

std::optional<ProcessSnapshot> ProcessSnapshotStore::find(int64_t process_id) const {
  std::lock_guard lock(mutex_);
  auto found = snapshots_.find(process_id);
  if (found == snapshots_.end()) return std::nullopt;
  return found->second;
}

ProcessSnapshotMap ProcessSnapshotStore::copy() const {
  std::lock_guard lock(mutex_);
  return snapshots_;
}

void ProcessSnapshotStore::with_records(const std::function<void(ProcessSnapshotMap&)>& step) {
  std::lock_guard lock(mutex_);
  step(snapshots_);
}

std::optional<std::string> read_live_title(SharedTextSlot& slot) {
  auto title = slot.lock();
  if (!title) return std::nullopt;
  return **title;
}

ProcessSnapshot snapshot_live_process(const ProcessInstance& instance,
                                      const std::optional<std::string>& live_title,
                                      std::chrono::steady_clock::time_point now) {
  ProcessSnapshot snapshot;
  snapshot.id = instance.process_id;
  snapshot.name = instance.name;
  snapshot.project_id = instance.project_id;
  snapshot.status = instance.status;
  snapshot.command = instance.command;
  snapshot.kind = instance.kind;
  snapshot.agent_tool_type = instance.agent_tool_type;
  snapshot.notification_level = instance.notification_level;
  snapshot.exit_code = instance.exit_code;
  snapshot.working_directory = instance.working_dir;
  if (instance.started_at) {
    const auto elapsed = now > *instance.started_at ? now - *instance.started_at
                                                    : std::chrono::steady_clock::duration{};
    snapshot.uptime_seconds =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  }
  snapshot.run_epoch = instance.run_epoch;
  snapshot.pid = instance.pid;
  snapshot.cpu_percent = instance.cpu_percent;
  snapshot.memory_bytes = instance.memory_bytes;
  snapshot.active_subprocess_count = instance.active_subprocess_count;
  if (instance.stats_revision != 0) snapshot.stats_revision = instance.stats_revision;
  snapshot.auto_restart = flag_of(instance.auto_restart);
  snapshot.notifications_enabled = flag_of(instance.terminal_notifications_enabled);
  snapshot.osc_title_updates_enabled = flag_of(instance.osc_title_updates_enabled);
  snapshot.has_terminal_document = true;
  snapshot.trusted = true;
  snapshot.osc_title = live_title;
  snapshot.fallback_summary = live_title;
  return snapshot;
}

}  // namespace plax
