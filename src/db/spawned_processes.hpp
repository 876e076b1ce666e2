#pragma once

// The durable record of OS processes this host started, kept on the pid tracker's
// own connection: registering a launched child (the admission point of a launch),
// reading the rows back, removing exactly the rows that were read, releasing a claim,
// and forgetting a pid again.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/sqlite.hpp"
#include "db/pid_tracker.hpp"

namespace plax {

/// What the launch layer captured about a child when it was spawned.
struct LaunchIdentity {
  int64_t pid = 0;
  /// Creation time as a count of 100-nanosecond intervals since 1601-01-01 00:00:00 UTC.
  uint64_t creation_file_time = 0;
};

/// One child to register.
struct SpawnedProcessRegistration {
  /// The configured process the child runs for.
  int64_t process_id = 0;
  int64_t pid = 0;
  std::optional<int64_t> pgid;
  std::string project_path;
  std::string process_name;
  std::string command;
  std::optional<LaunchIdentity> launch_identity;
};

/// One row of `spawned_processes` as read back.
struct SpawnedProcessRecord {
  int64_t id = 0;
  int32_t pid = 0;
  std::optional<int32_t> pgid;
  std::string project_path;
  std::string process_name;
  std::string command;
  /// As stored: a creation identity, or the insertion time of a legacy row.
  std::string spawned_at;
  /// The host that recorded the row; 0 = no owner.
  int32_t owner_pid = 0;
  std::optional<int64_t> process_id;
  /// False when read; classification sets it.
  bool is_running = false;

  friend bool operator==(const SpawnedProcessRecord&, const SpawnedProcessRecord&) = default;
};

/// The creation identity: the creation time as "YYYY-MM-DD HH:MM:SS.fffffffff" (UTC, nine
/// fraction digits, 29 characters); nothing before 1970 or beyond what a date can represent.
std::optional<std::string> format_creation_identity(uint64_t creation_file_time);

/// The exact inverse of `format_creation_identity`: the creation time of a 29-character
/// identity that formats back to the same text, nothing for any other text (legacy rows
/// hold the 19-character insertion time and have no precise identity).
std::optional<uint64_t> parse_creation_identity(std::string_view text);

/// Whether pid-recovery timing lines go to standard error ("1" in
/// PLAX_PID_RECOVERY_METRICS, read once per program run).
bool pid_recovery_metrics_enabled();

/// This host's OS process id as stored in `owner_pid` (clamped to 2147483647).
int64_t spawned_process_owner_pid();

/// Registers a launched child, in one immediate transaction with the admission check:
/// refused with `LaunchNotAdmitted` when the process row is missing or its closure or
/// deletion (or its project's) has begun; `LaunchIdentityMismatch` when the captured
/// identity names another pid (checked before anything else).
PidTrackerResult<void> record_spawned_process(PidTracker& tracker,
                                              const SpawnedProcessRegistration& record);
/// The same on a connection the caller holds, recording `owner_pid` as the owner.
PidTrackerResult<void> record_spawned_process(sqlite::Connection& connection,
                                              const SpawnedProcessRegistration& record,
                                              int64_t owner_pid);

/// The columns every row read selects, in the order `read_spawned_process_row` takes them.
inline constexpr std::string_view kSpawnedProcessColumns =
    "SELECT id, pid, pgid, project_path, process_name, command, spawned_at, owner_pid, "
    "process_id FROM spawned_processes";

/// One row of a statement that selects `kSpawnedProcessColumns`.
SpawnedProcessRecord read_spawned_process_row(const sqlite::Statement& row);

/// Every row (no ids) or the rows of `ids` (read in chunks of 500), newest `spawned_at`
/// first, then by id. An empty id list reads nothing.
PidTrackerResult<std::vector<SpawnedProcessRecord>> list_spawned_processes(
    PidTracker& tracker, std::optional<std::span<const int64_t>> ids = std::nullopt);

/// Deletes the rows only where each is still exactly as read, all or none: a row that
/// changed meanwhile fails with `ChangedDuringRecovery`; one already gone counts 0.
/// Returns the number deleted.
PidTrackerResult<int64_t> remove_exact_tracker_rows(PidTracker& tracker,
                                                    std::span<const SpawnedProcessRecord> rows);
/// The same on a connection the caller holds (which must not be inside a transaction).
PidTrackerResult<int64_t> remove_exact_tracker_rows(sqlite::Connection& connection,
                                                    std::span<const SpawnedProcessRecord> rows);

/// Gives up this host's claim on a row (its owner becomes 0), so that adoption can take
/// it; `ClaimNotReleased` unless exactly that row of this host changed.
PidTrackerResult<void> release_tracker_claim(PidTracker& tracker, int64_t row_id,
                                             int64_t process_id, int32_t pid);

/// Forgets the rows of `pid` that this host recorded; rows of other hosts sharing the
/// database stay.
PidTrackerResult<void> untrack_spawned_pid(PidTracker& tracker, int64_t pid);
/// The same on a connection the caller holds, for the rows of `owner_pid`.
PidTrackerResult<void> untrack_spawned_pid(sqlite::Connection& connection, int64_t pid,
                                           int64_t owner_pid);

}  // namespace plax
