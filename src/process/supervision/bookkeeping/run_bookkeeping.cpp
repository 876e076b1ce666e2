#include "process/supervision/bookkeeping/run_bookkeeping.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "db/spawned_processes.hpp"
#include "process/manager/process_snapshot_store.hpp"
#include "process/terminal/grid/render_cache.hpp"

namespace plax {
namespace {

/// Sets the saved agent session of the process row to NULL; whether a row was there.
DbResult<bool> clear_last_session_id(ProcessDatabase& database, int64_t process_id) {
  return with_process_database(database, [&](sqlite::Connection& connection) -> DbResult<bool> {
    auto changed =
        connection.execute("UPDATE processes SET last_session_id = NULL WHERE id = ?1", process_id);
    if (!changed) return std::unexpected(ProcessDatabaseError(changed.error()));
    return *changed > 0;
  });
}

}  // namespace

std::expected<void, std::string> track_process_session(PidTracker* tracker,
                                                       ProcessDatabase& database,
                                                       const SpawnFacts& spawn) {
  if (tracker && spawn.pid) {
    SpawnedProcessRegistration record;
    record.process_id = spawn.process_id;
    record.pid = *spawn.pid;
    record.pgid = spawn.pgid;
    record.project_path = spawn.project_path;
    record.process_name = spawn.process_name;
    record.command = spawn.command;
    record.launch_identity = spawn.launch_identity;
    if (auto recorded = record_spawned_process(*tracker, record); !recorded) {
      return std::unexpected(
          fmt::format("Failed to track process: {}", recorded.error().display()));
    }
  }
  auto cleared = clear_last_session_id(database, spawn.process_id);
  if (!cleared) {
    return std::unexpected(
        fmt::format("Failed to clear saved session: {}", cleared.error().display()));
  }
  if (!*cleared)
    return std::unexpected(std::string("Process disappeared while clearing its saved session"));
  return {};
}

std::vector<terminal::TerminalStatusChanged> terminal_status_notices(
    ProcessInstance& instance, terminal::TerminalPatchStreamLock& stream, int64_t terminal_id,
    ProcessStatus status) {
  uint64_t run_epoch = 0;
  std::optional<uint64_t> screen_seq;
  if (auto output = instance.output->lock()) {
    const terminal::TerminalStateSummary summary =
        terminal::terminal_state_summary((*output)->grid);
    run_epoch = (*output)->run_epoch;
    screen_seq = summary.screen_sequence;
  }
  auto locked = stream.lock();
  if (!locked) return {};
  if (const auto& published = (*locked)->baseline) {
    run_epoch = published->run_epoch;
    screen_seq = published->screen_sequence;
  }
  std::vector<terminal::TerminalStatusChanged> notices;
  notices.reserve((*locked)->viewers.size());
  for (const auto& [attach_id, cursor] : (*locked)->viewers) {
    notices.push_back({attach_id, terminal_id, run_epoch, screen_seq,
                       std::string(process_status_wire_name(status))});
  }
  // The stream keeps its viewers unordered; the notices go out by attach id.
  std::ranges::sort(notices, {}, &terminal::TerminalStatusChanged::attach_id);
  return notices;
}

std::vector<terminal::TerminalStatusChanged> notify_snapshot_required(
    int64_t terminal_id, const std::vector<std::string>& attach_ids,
    const terminal::TerminalDocumentHeader& document) {
  std::vector<terminal::TerminalStatusChanged> notices;
  notices.reserve(attach_ids.size());
  for (const auto& attach_id : attach_ids) {
    notices.push_back({attach_id, terminal_id, document.run_epoch, document.screen_sequence,
                       std::string(terminal::kStatusSnapshotRequired)});
  }
  return notices;
}

ProcessSnapshot with_live_process_title(const ProcessInstance& instance,
                                        std::optional<std::string> fallback) {
  std::optional<std::string> title = std::move(fallback);
  // The output collector writes the title under this lock: never wait for it.
  if (auto slot = instance.last_title->try_lock()) title = **slot;
  return snapshot_live_process(instance, title);
}

void refresh_notification_attention(ProcessNotificationAttention* attention, int64_t process_id) {
  if (attention) attention->clear_process(process_id);
}

}  // namespace plax
