#pragma once

// The durable record of OS processes this host started, kept on the pid tracker's
// own connection: registering a launched child (the admission point of a launch) and
// forgetting it again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
struct SpawnedProcessRecord {
  /// The configured process the child runs for.
  int64_t process_id = 0;
  int64_t pid = 0;
  std::optional<int64_t> pgid;
  std::string project_path;
  std::string process_name;
  std::string command;
  std::optional<LaunchIdentity> launch_identity;
};

/// The creation time as "YYYY-MM-DD HH:MM:SS.fffffffff" (UTC, nine fraction digits);
/// nothing before 1970 or beyond what a date can represent.
std::optional<std::string> spawned_at_from_file_time(uint64_t creation_file_time);

/// This host's OS process id as stored in `owner_pid` (clamped to 2147483647).
int64_t spawned_process_owner_pid();

/// Registers a launched child, in one immediate transaction with the admission check:
/// refused with `LaunchNotAdmitted` when the process row is missing or its closure or
/// deletion (or its project's) has begun; `LaunchIdentityMismatch` when the captured
/// identity names another pid (checked before anything else).
PidTrackerResult<void> record_spawned_process(PidTracker& tracker,
                                              const SpawnedProcessRecord& record);
/// The same on a connection the caller holds, recording `owner_pid` as the owner.
PidTrackerResult<void> record_spawned_process(sqlite::Connection& connection,
                                              const SpawnedProcessRecord& record,
                                              int64_t owner_pid);

/// Forgets the rows of `pid` that this host recorded; rows of other hosts sharing the
/// database stay.
PidTrackerResult<void> untrack_spawned_pid(PidTracker& tracker, int64_t pid);
/// The same on a connection the caller holds, for the rows of `owner_pid`.
PidTrackerResult<void> untrack_spawned_pid(sqlite::Connection& connection, int64_t pid,
                                           int64_t owner_pid);

}  // namespace plax
