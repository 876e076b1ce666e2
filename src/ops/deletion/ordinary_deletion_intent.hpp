#pragma once

// The durable record of one pending ordinary process deletion: written before any runtime
// work, with snapshots of what its clean-up must later prove gone or release (the tracked OS
// processes, the affected actors and the processes each actor's clean-up waits for). Each step
// of the deletion sets its own flag; the last one deletes the record.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"
#include "ops/process_ops/process_operation_error.hpp"

namespace plax {

struct OrdinaryProcessDeletionIntent {
  int64_t process_id = 0;
  int64_t project_id = 0;
  std::string project_path;
  std::string process_name;
  std::string process_kind;
  bool in_yml = false;
  bool remove_from_yml = false;
  bool yml_removed = false;
  bool runtime_cleanup_completed = false;
  bool actor_cleanup_completed = false;
  bool process_row_deleted = false;
  /// Ids of `spawned_processes` rows, ascending.
  std::vector<int64_t> spawned_process_ids;
  /// Ascending.
  std::vector<std::string> actor_ids;
  /// (actor id, blocking process id), by actor, then blocking process.
  std::vector<std::pair<std::string, int64_t>> actor_blockers;

  friend bool operator==(const OrdinaryProcessDeletionIntent&,
                         const OrdinaryProcessDeletionIntent&) = default;
};

/// The intent of `process_id` on the caller's connection (in or out of a transaction).
DbResult<std::optional<OrdinaryProcessDeletionIntent>> load_ordinary_deletion_intent(
    sqlite::Connection& connection, int64_t process_id);

/// The same through the shared handle, outside any transaction.
DbResult<std::optional<OrdinaryProcessDeletionIntent>> fetch_ordinary_deletion_intent(
    ProcessDatabase& database, int64_t process_id);

/// The intent the deletion steps work from; its absence is a failed step.
std::expected<OrdinaryProcessDeletionIntent, ProcessOperationError>
require_ordinary_deletion_intent(ProcessDatabase& database, int64_t process_id);

/// Adds the ids of the process's tracking rows to its intent, inside the caller's
/// immediate transaction: rows registered for the process, its own OS process, and the
/// group it leads (only when its group id equals its pid). Never removes ids.
DbResult<void> snapshot_spawned_processes(sqlite::Connection& connection, int64_t process_id,
                                          std::optional<int32_t> pid, std::optional<int32_t> pgid);

/// Snapshots the tracking rows again right before the steps run and returns the intent as
/// it then stands; `NotFound` when the intent is gone.
DbResult<OrdinaryProcessDeletionIntent> refresh_deletion_spawned_snapshot(
    ProcessDatabase& database, int64_t process_id, std::optional<int32_t> pid,
    std::optional<int32_t> pgid);

/// The intent of `process_id`, which must still exist: "Ordinary process deletion intent {id} no
/// longer exists" when it is gone.
DbResult<OrdinaryProcessDeletionIntent> load_existing_ordinary_deletion_intent(
    sqlite::Connection& connection, int64_t process_id);

/// One item of the listing of pending intents; an intent deleted since the listing ends it.
DbResult<OrdinaryProcessDeletionIntent> load_listed_intent(sqlite::Connection& connection,
                                                           int64_t process_id);

}  // namespace plax
