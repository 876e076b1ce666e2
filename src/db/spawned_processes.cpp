#include "db/spawned_processes.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace plax {

namespace {

constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;
constexpr uint64_t kFileTimeUnitsPerSecond = 10'000'000ULL;
constexpr uint64_t kFileTimeUnitsPerDay = 864'000'000'000ULL;
constexpr int64_t kOwnerPidMax = 2147483647;

}  // namespace

std::optional<std::string> spawned_at_from_file_time(uint64_t creation_file_time) {
  if (creation_file_time < kUnixEpochFileTime) return std::nullopt;
  const uint64_t since_epoch = creation_file_time - kUnixEpochFileTime;
  const uint64_t days = since_epoch / kFileTimeUnitsPerDay;
  const uint64_t in_day = since_epoch % kFileTimeUnitsPerDay;
  // Stored times have four-digit years; later creation times are not dates.
  constexpr auto kFirstUnwritableDay =
      std::chrono::sys_days{std::chrono::year{10000} / 1 / 1}.time_since_epoch().count();
  if (days >= static_cast<uint64_t>(kFirstUnwritableDay)) return std::nullopt;
  const std::chrono::year_month_day date{
      std::chrono::sys_days{std::chrono::days{static_cast<int64_t>(days)}}};
  const uint64_t seconds = in_day / kFileTimeUnitsPerSecond;
  const uint64_t nanoseconds = (in_day % kFileTimeUnitsPerSecond) * 100;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:09}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     seconds / 3600, (seconds / 60) % 60, seconds % 60, nanoseconds);
}

int64_t spawned_process_owner_pid() {
  return std::min<int64_t>(static_cast<int64_t>(::getpid()), kOwnerPidMax);
}

PidTrackerResult<void> record_spawned_process(sqlite::Connection& connection,
                                              const SpawnedProcessRecord& record,
                                              int64_t owner_pid) {
  if (record.launch_identity && record.launch_identity->pid != record.pid) {
    return std::unexpected(PidTrackerError::launch_identity_mismatch(record.pid));
  }
  const std::optional<std::string> spawned_at =
      record.launch_identity ? spawned_at_from_file_time(record.launch_identity->creation_file_time)
                             : std::nullopt;
  return sqlite::with_transaction(
      connection, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& open) -> PidTrackerResult<void> {
        // A launch is admitted only while its row exists and no closure or deletion of
        // the process or its project has been recorded.
        auto admitted = open.query_scalar<int64_t>(
            "SELECT EXISTS (SELECT 1 FROM processes AS p WHERE p.id = ?1 "
            "AND NOT EXISTS (SELECT 1 FROM process_closures AS c WHERE c.process_id = p.id) "
            "AND NOT EXISTS (SELECT 1 FROM ordinary_process_deletion_intents AS o "
            "WHERE o.process_id = p.id) "
            "AND NOT EXISTS (SELECT 1 FROM project_deletion_cleanup_intents AS d "
            "WHERE d.project_id = p.project_id))",
            record.process_id);
        if (!admitted) return std::unexpected(admitted.error());
        if (*admitted == 0) {
          return std::unexpected(PidTrackerError::launch_not_admitted(record.process_id));
        }
        auto inserted =
            spawned_at
                ? open.execute(
                      "INSERT INTO spawned_processes (process_id, pid, pgid, project_path, "
                      "process_name, command, spawned_at, owner_pid) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                      record.process_id, record.pid, record.pgid, record.project_path,
                      record.process_name, record.command, *spawned_at, owner_pid)
                : open.execute(
                      "INSERT INTO spawned_processes (process_id, pid, pgid, project_path, "
                      "process_name, command, owner_pid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                      record.process_id, record.pid, record.pgid, record.project_path,
                      record.process_name, record.command, owner_pid);
        if (!inserted) return std::unexpected(inserted.error());
        return {};
      });
}

PidTrackerResult<void> record_spawned_process(PidTracker& tracker,
                                              const SpawnedProcessRecord& record) {
  if (record.launch_identity && record.launch_identity->pid != record.pid) {
    return std::unexpected(PidTrackerError::launch_identity_mismatch(record.pid));
  }
  return tracker.with_connection([&](sqlite::Connection& connection) {
    return record_spawned_process(connection, record, spawned_process_owner_pid());
  });
}

PidTrackerResult<void> untrack_spawned_pid(sqlite::Connection& connection, int64_t pid,
                                           int64_t owner_pid) {
  auto removed = connection.execute(
      "DELETE FROM spawned_processes WHERE pid = ?1 AND owner_pid = ?2", pid, owner_pid);
  if (!removed) return std::unexpected(removed.error());
  return {};
}

PidTrackerResult<void> untrack_spawned_pid(PidTracker& tracker, int64_t pid) {
  return tracker.with_connection([&](sqlite::Connection& connection) {
    return untrack_spawned_pid(connection, pid, spawned_process_owner_pid());
  });
}

}  // namespace plax
