#include "db/spawned_processes.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace plax {

namespace {

constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;
constexpr uint64_t kFileTimeUnitsPerSecond = 10'000'000ULL;
constexpr uint64_t kFileTimeUnitsPerDay = 864'000'000'000ULL;
constexpr int64_t kOwnerPidMax = 2147483647;
constexpr size_t kCreationIdentityLength = 29;
constexpr uint64_t kLargestTicksSinceUnixEpoch = 18'330'299'337'709'551'615ULL;
constexpr size_t kIdsPerStatement = 500;

/// The decimal number of `text[at, at + width)`; nothing unless all are digits.
std::optional<uint32_t> digits_at(std::string_view text, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  return value;
}

/// Microseconds between two instants, for the metrics lines.
int64_t micros_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

}  // namespace

std::optional<std::string> format_creation_identity(uint64_t creation_file_time) {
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

std::optional<uint64_t> parse_creation_identity(std::string_view text) {
  if (text.size() != kCreationIdentityLength) return std::nullopt;
  // "YYYY-MM-DD HH:MM:SS.fffffffff"
  for (auto [at, separator] :
       {std::pair{4, '-'}, {7, '-'}, {10, ' '}, {13, ':'}, {16, ':'}, {19, '.'}}) {
    if (text[static_cast<size_t>(at)] != separator) return std::nullopt;
  }
  auto year = digits_at(text, 0, 4);
  auto month = digits_at(text, 5, 2);
  auto day = digits_at(text, 8, 2);
  auto hour = digits_at(text, 11, 2);
  auto minute = digits_at(text, 14, 2);
  auto second = digits_at(text, 17, 2);
  auto nanoseconds = digits_at(text, 20, 9);
  if (!year || !month || !day || !hour || !minute || !second || !nanoseconds) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(*year)},
                                         std::chrono::month{*month}, std::chrono::day{*day}};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  if (*nanoseconds % 100 != 0) return std::nullopt;
  const int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  if (days < 0) return std::nullopt;
  const uint64_t seconds =
      static_cast<uint64_t>(days) * 86400 + *hour * 3600ULL + *minute * 60ULL + *second;
  const uint64_t ticks = seconds * kFileTimeUnitsPerSecond + *nanoseconds / 100;
  if (ticks > kLargestTicksSinceUnixEpoch) return std::nullopt;
  const uint64_t file_time = ticks + kUnixEpochFileTime;
  if (format_creation_identity(file_time) != text) return std::nullopt;
  return file_time;
}

bool pid_recovery_metrics_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("PLAX_PID_RECOVERY_METRICS");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return enabled;
}

int64_t spawned_process_owner_pid() {
  return std::min<int64_t>(static_cast<int64_t>(::getpid()), kOwnerPidMax);
}

PidTrackerResult<void> record_spawned_process(sqlite::Connection& connection,
                                              const SpawnedProcessRegistration& record,
                                              int64_t owner_pid) {
  if (record.launch_identity && record.launch_identity->pid != record.pid) {
    return std::unexpected(PidTrackerError::launch_identity_mismatch(record.pid));
  }
  const std::optional<std::string> spawned_at =
      record.launch_identity ? format_creation_identity(record.launch_identity->creation_file_time)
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
                                              const SpawnedProcessRegistration& record) {
  if (record.launch_identity && record.launch_identity->pid != record.pid) {
    return std::unexpected(PidTrackerError::launch_identity_mismatch(record.pid));
  }
  return tracker.with_connection([&](sqlite::Connection& connection) {
    return record_spawned_process(connection, record, spawned_process_owner_pid());
  });
}

SpawnedProcessRecord read_spawned_process_row(const sqlite::Statement& row) {
  SpawnedProcessRecord record;
  record.id = row.column<int64_t>(0);
  record.pid = row.column<int32_t>(1);
  record.pgid = row.column<std::optional<int32_t>>(2);
  record.project_path = row.column<std::string>(3);
  record.process_name = row.column<std::string>(4);
  record.command = row.column<std::string>(5);
  record.spawned_at = row.column<std::string>(6);
  record.owner_pid = row.column<std::optional<int32_t>>(7).value_or(0);
  record.process_id = row.column<std::optional<int64_t>>(8);
  return record;
}

PidTrackerResult<std::vector<SpawnedProcessRecord>> list_spawned_processes(
    PidTracker& tracker, std::optional<std::span<const int64_t>> ids) {
  const auto started = std::chrono::steady_clock::now();
  if (ids && ids->empty()) return std::vector<SpawnedProcessRecord>{};
  std::chrono::steady_clock::time_point locked;
  auto rows = tracker.with_connection(
      [&](sqlite::Connection& connection) -> PidTrackerResult<std::vector<SpawnedProcessRecord>> {
        locked = std::chrono::steady_clock::now();
        if (!ids) {
          auto all = connection.query_all(
              std::string(kSpawnedProcessColumns) + " ORDER BY spawned_at DESC, id ASC",
              read_spawned_process_row);
          if (!all) return std::unexpected(all.error());
          return std::move(*all);
        }
        std::vector<int64_t> wanted(ids->begin(), ids->end());
        std::ranges::sort(wanted);
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        std::vector<SpawnedProcessRecord> found;
        for (size_t first = 0; first < wanted.size(); first += kIdsPerStatement) {
          const size_t count = std::min(kIdsPerStatement, wanted.size() - first);
          std::string sql = std::string(kSpawnedProcessColumns) + " WHERE id IN (";
          for (size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
          sql += ")";
          auto statement = connection.prepare(sql);
          if (!statement) return std::unexpected(statement.error());
          for (size_t i = 0; i < count; ++i) {
            auto bound = statement->bind(static_cast<int>(i + 1), wanted[first + i]);
            if (!bound) return std::unexpected(bound.error());
          }
          while (true) {
            auto has_row = statement->step();
            if (!has_row) return std::unexpected(has_row.error());
            if (!*has_row) break;
            found.push_back(read_spawned_process_row(*statement));
          }
        }
        std::ranges::sort(found, [](const SpawnedProcessRecord& a, const SpawnedProcessRecord& b) {
          if (a.spawned_at != b.spawned_at) return a.spawned_at > b.spawned_at;
          return a.id < b.id;
        });
        return found;
      });
  if (rows && pid_recovery_metrics_enabled()) {
    const auto released = std::chrono::steady_clock::now();
    std::fprintf(stderr, "pid_recovery read rows=%zu targeted=%s db_wait_us=%lld db_hold_us=%lld\n",
                 rows->size(), ids ? "true" : "false",
                 static_cast<long long>(micros_between(started, locked)),
                 static_cast<long long>(micros_between(locked, released)));
  }
  return rows;
}

PidTrackerResult<int64_t> remove_exact_tracker_rows(sqlite::Connection& connection,
                                                    std::span<const SpawnedProcessRecord> rows) {
  if (rows.empty()) return 0;
  return sqlite::with_transaction(
      connection, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& open) -> PidTrackerResult<int64_t> {
        int64_t deleted = 0;
        for (const SpawnedProcessRecord& row : rows) {
          auto removed = open.execute(
              "DELETE FROM spawned_processes WHERE id = ?1 AND pid = ?2 AND pgid IS ?3 "
              "AND spawned_at = ?4 AND COALESCE(owner_pid, 0) = ?5 AND process_id IS ?6",
              row.id, row.pid, row.pgid, row.spawned_at, row.owner_pid, row.process_id);
          if (!removed) return std::unexpected(removed.error());
          if (*removed > 0) {
            deleted += *removed;
            continue;
          }
          auto still_there = open.query_scalar<int64_t>(
              "SELECT EXISTS(SELECT 1 FROM spawned_processes WHERE id = ?1)", row.id);
          if (!still_there) return std::unexpected(still_there.error());
          if (*still_there != 0) {
            return std::unexpected(PidTrackerError::changed_during_recovery(row.id));
          }
        }
        return deleted;
      });
}

PidTrackerResult<int64_t> remove_exact_tracker_rows(PidTracker& tracker,
                                                    std::span<const SpawnedProcessRecord> rows) {
  if (rows.empty()) return 0;
  return tracker.with_connection(
      [&](sqlite::Connection& connection) { return remove_exact_tracker_rows(connection, rows); });
}

PidTrackerResult<void> release_tracker_claim(PidTracker& tracker, int64_t row_id,
                                             int64_t process_id, int32_t pid) {
  return tracker.with_connection([&](sqlite::Connection& connection) -> PidTrackerResult<void> {
    auto released = connection.execute(
        "UPDATE spawned_processes SET owner_pid = 0 "
        "WHERE id = ?1 AND process_id = ?2 AND pid = ?3 AND owner_pid = ?4",
        row_id, process_id, pid, spawned_process_owner_pid());
    if (!released) return std::unexpected(released.error());
    if (*released != 1) return std::unexpected(PidTrackerError::claim_not_released(row_id));
    return {};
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
