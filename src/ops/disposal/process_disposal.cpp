#include "ops/disposal/process_disposal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "common/log.hpp"
#include "db/spawned_processes.hpp"
#include "ops/deletion/closing_actors.hpp"
#include "ops/deletion/process_row_deletion.hpp"
#include "ops/deletion/tracked_process_recovery.hpp"

namespace plax {
namespace {

// Timers, leases and session bindings of a standalone disposal; failures are only logged.
void release_coordination(ProcessRemovalRuntime& runtime, int64_t process_id) {
  auto held = runtime.actor_cleanup_lock().lock_ignoring_poison();
  const std::array<int64_t, 1> ids{process_id};
  std::vector<std::string> actors;
  if (auto collected = collect_closing_actors(runtime, ids); collected) {
    actors = std::move(*collected);
  } else {
    log_info("Projects", "Failed to inspect deferred actor cleanup for disposed process {}: {}",
             process_id, collected.error().display());
    return;
  }
  auto timers = cancel_closing_timers(runtime, ids, actors);
  if (!timers) {
    log_info("Timers", "Failed to reconcile timers for disposed process {}: {}", process_id,
             timers.error());
  }
  std::expected<void, std::string> leases;
  if (!actors.empty()) {
    leases = runtime.release_actor_leases(actors);
    if (!leases) {
      log_info("Todos", "Failed to release coordination locks for disposed process {}: {}",
               process_id, leases.error());
    }
  }
  if (timers && leases) runtime.unbind_closed_process_sessions(ids);
}

}  // namespace

std::expected<void, std::string> clear_tracked_process(PidTracker& tracker,
                                                       std::optional<int32_t> pid,
                                                       std::optional<int32_t>) {
  if (!pid) return {};
  if (auto forgotten = untrack_spawned_pid(tracker, *pid); !forgotten) {
    return std::unexpected(
        fmt::format("Failed to clear tracked process: {}", forgotten.error().display()));
  }
  return {};
}

std::expected<void, ProcessOperationError> dispose_process_coordination(
    ProcessRemovalRuntime& runtime, int64_t process_id, bool standalone,
    const CloseAdmissionLease& authority) {
  const std::array<int64_t, 1> ids{process_id};
  if (auto closed = runtime.close_process_lifecycles(ids); !closed) {
    return std::unexpected(ProcessOperationError::operation_message(closed.error()));
  }
  runtime.clear_process_attention(process_id);
  runtime.mark_summary_process_closed(process_id);
  const std::optional<LiveInstanceIds> live = runtime.refresh_process_snapshot(process_id);
  if (live) {
    if (auto stopped = runtime.stop_process_exact(process_id, &authority); !stopped) {
      return std::unexpected(ProcessOperationError::operation_failed(stopped.error()));
    }
  }
  runtime.clear_process_attention(process_id);
  if (standalone) release_coordination(runtime, process_id);
  if (live) {
    if (auto cleared = clear_tracked_process(runtime.pid_tracker(), live->pid, live->pgid);
        !cleared) {
      return std::unexpected(ProcessOperationError::operation_failed(cleared.error()));
    }
  }

  auto spawned = runtime.pid_tracker().with_connection(
      [&](sqlite::Connection& connection) -> PidTrackerResult<std::vector<int64_t>> {
        auto rows = connection.query_all(
            "SELECT id FROM spawned_processes WHERE process_id = ?1 ORDER BY id ASC",
            [](const sqlite::Statement& row) { return row.column_int64(0); }, process_id);
        if (!rows) return std::unexpected(rows.error());
        return std::move(*rows);
      });
  PidTrackerResult<void> reconciled =
      spawned ? reconcile_tracked_processes(runtime.pid_tracker(), process_id, *spawned)
              : PidTrackerResult<void>(std::unexpected(spawned.error()));
  if (!reconciled) {
    return std::unexpected(ProcessOperationError::operation_failed(fmt::format(
        "Failed to reconcile tracked process {}: {}", process_id, reconciled.error().display())));
  }
  runtime.retire_process_registration(process_id);
  if (!standalone) return {};

  DbResult<bool> deleted = false;
  {
    auto mutation = runtime.mutation_lock().lock_ignoring_poison();
    deleted = with_process_database_transaction(
        runtime.process_database(), sqlite::TransactionKind::Immediate,
        [&](sqlite::Connection& connection) {
          return delete_process_rows(connection, process_id);
        });
  }
  runtime.notify_process_rows_changed();
  if (!deleted) {
    return std::unexpected(ProcessOperationError::operation_failed(deleted.error().display()));
  }
  return {};
}

DbResult<void> apply_agent_process_closure(ProcessDatabase& database, const ClosedAgentTree& tree,
                                           std::span<const int64_t> order) {
  std::set<int64_t> tree_ids;
  for (const ClosedTreeRow& row : tree.rows) tree_ids.insert(row.id);
  const std::set<int64_t> order_ids(order.begin(), order.end());
  if (order_ids != tree_ids || order.size() != tree_ids.size() || order.empty() ||
      order.back() != tree.root_id) {
    return std::unexpected(ProcessDatabaseError::validation(
        "Process closure deletion order does not match the reserved tree"));
  }
  return with_process_database_transaction(
      database, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& connection) -> DbResult<void> {
        if (tree.descendant_policy == "keep_descendants") {
          auto detached = connection.execute(
              "UPDATE processes SET parent_process_id = NULL WHERE parent_process_id = ?1",
              tree.root_id);
          if (!detached) return std::unexpected(detached.error());
        }
        for (int64_t id : order) {
          auto row = std::ranges::find(tree.rows, id, &ClosedTreeRow::id);
          if (row == tree.rows.end()) {
            return std::unexpected(ProcessDatabaseError::validation(
                fmt::format("Process {} is missing from its closure plan", id)));
          }
          if (auto gone = delete_chat_sessions(connection, std::to_string(id)); !gone) return gone;
          if (auto gone = delete_chat_sessions(connection,
                                               fmt::format("{}:{}", row->project_id, row->name));
              !gone) {
            return gone;
          }
          if (auto gone = delete_universal_rows(connection, id); !gone) return gone;
          auto deleted = connection.execute(
              "DELETE FROM processes WHERE id = ?1 AND EXISTS (SELECT 1 FROM process_closures c "
              "WHERE c.process_id = processes.id AND c.root_process_id = ?2 AND "
              "c.descendant_policy = ?3)",
              id, tree.root_id, tree.descendant_policy);
          if (!deleted) return std::unexpected(deleted.error());
          if (*deleted != 1) {
            return std::unexpected(ProcessDatabaseError::validation(
                fmt::format("Process {} was not reserved for this closure", id)));
          }
        }
        return {};
      });
}

}  // namespace plax
