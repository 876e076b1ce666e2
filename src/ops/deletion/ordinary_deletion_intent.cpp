#include "ops/deletion/ordinary_deletion_intent.hpp"

#include <fmt/format.h>

namespace plax {
DbResult<OrdinaryProcessDeletionIntent> load_existing_ordinary_deletion_intent(
    sqlite::Connection& connection, int64_t process_id) {
  auto intent = load_ordinary_deletion_intent(connection, process_id);
  if (!intent) return std::unexpected(intent.error());
  if (!*intent) {
    return std::unexpected(ProcessDatabaseError::not_found(
        fmt::format("Ordinary process deletion intent {} no longer exists", process_id)));
  }
  return std::move(**intent);
}

DbResult<std::optional<OrdinaryProcessDeletionIntent>> load_ordinary_deletion_intent(
    sqlite::Connection& connection, int64_t process_id) {
  auto rows = connection.query_all(
      "SELECT process_id, project_id, project_path, process_name, process_kind, in_yml, "
      "remove_from_yml, yml_removed, runtime_cleanup_completed, actor_cleanup_completed, "
      "process_row_deleted FROM ordinary_process_deletion_intents WHERE process_id = ?1",
      [](const sqlite::Statement& row) {
        OrdinaryProcessDeletionIntent intent;
        intent.process_id = row.column_int64(0);
        intent.project_id = row.column_int64(1);
        intent.project_path = row.column_text(2);
        intent.process_name = row.column_text(3);
        intent.process_kind = row.column_text(4);
        intent.in_yml = row.column_int64(5) != 0;
        intent.remove_from_yml = row.column_int64(6) != 0;
        intent.yml_removed = row.column_int64(7) != 0;
        intent.runtime_cleanup_completed = row.column_int64(8) != 0;
        intent.actor_cleanup_completed = row.column_int64(9) != 0;
        intent.process_row_deleted = row.column_int64(10) != 0;
        return intent;
      },
      process_id);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<OrdinaryProcessDeletionIntent>{};
  OrdinaryProcessDeletionIntent intent = std::move(rows->front());

  auto spawned = connection.query_all(
      "SELECT spawned_process_id FROM ordinary_process_deletion_spawned_processes "
      "WHERE process_id = ?1 ORDER BY spawned_process_id ASC",
      [](const sqlite::Statement& row) { return row.column_int64(0); }, process_id);
  if (!spawned) return std::unexpected(spawned.error());
  intent.spawned_process_ids = std::move(*spawned);

  auto actors = connection.query_all(
      "SELECT actor_id FROM ordinary_process_deletion_actors WHERE process_id = ?1 "
      "ORDER BY actor_id ASC",
      [](const sqlite::Statement& row) { return row.column_text(0); }, process_id);
  if (!actors) return std::unexpected(actors.error());
  intent.actor_ids = std::move(*actors);

  auto blockers = connection.query_all(
      "SELECT actor_id, blocking_process_id FROM ordinary_process_deletion_actor_blockers "
      "WHERE process_id = ?1 ORDER BY actor_id ASC, blocking_process_id ASC",
      [](const sqlite::Statement& row) {
        return std::pair{row.column_text(0), row.column_int64(1)};
      },
      process_id);
  if (!blockers) return std::unexpected(blockers.error());
  intent.actor_blockers = std::move(*blockers);
  return std::optional(std::move(intent));
}

DbResult<std::optional<OrdinaryProcessDeletionIntent>> fetch_ordinary_deletion_intent(
    ProcessDatabase& database, int64_t process_id) {
  return with_process_database(database, [&](sqlite::Connection& connection) {
    return load_ordinary_deletion_intent(connection, process_id);
  });
}

std::expected<OrdinaryProcessDeletionIntent, ProcessOperationError>
require_ordinary_deletion_intent(ProcessDatabase& database, int64_t process_id) {
  auto intent = fetch_ordinary_deletion_intent(database, process_id);
  if (!intent) {
    return std::unexpected(ProcessOperationError::operation_failed(intent.error().display()));
  }
  if (!*intent) {
    return std::unexpected(ProcessOperationError::operation_failed(fmt::format(
        "Ordinary process deletion intent {} disappeared before cleanup completed", process_id)));
  }
  return std::move(**intent);
}

DbResult<void> snapshot_spawned_processes(sqlite::Connection& connection, int64_t process_id,
                                          std::optional<int32_t> pid, std::optional<int32_t> pgid) {
  // Only a process that leads its own group speaks for the group's other members.
  const std::optional<int32_t> group = pid && pgid && *pgid == *pid ? pid : std::nullopt;
  auto ids = connection.query_all(
      "SELECT id FROM spawned_processes WHERE process_id = ?1 OR (?2 IS NOT NULL AND pid = ?2) "
      "OR (?3 IS NOT NULL AND pgid = ?3) ORDER BY id ASC",
      [](const sqlite::Statement& row) { return row.column_int64(0); }, process_id, pid, group);
  if (!ids) return std::unexpected(ids.error());
  auto insert = connection.prepare(
      "INSERT OR IGNORE INTO ordinary_process_deletion_spawned_processes "
      "(process_id, spawned_process_id) VALUES (?1, ?2)");
  if (!insert) return std::unexpected(insert.error());
  for (int64_t id : *ids) {
    if (auto bound = insert->bind_all(process_id, id); !bound) {
      return std::unexpected(bound.error());
    }
    if (auto ran = insert->run(); !ran) return std::unexpected(ran.error());
    if (auto reset = insert->reset(); !reset) return std::unexpected(reset.error());
  }
  return {};
}

DbResult<OrdinaryProcessDeletionIntent> refresh_deletion_spawned_snapshot(
    ProcessDatabase& database, int64_t process_id, std::optional<int32_t> pid,
    std::optional<int32_t> pgid) {
  return with_process_database_transaction(
      database, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& connection) -> DbResult<OrdinaryProcessDeletionIntent> {
        if (auto before = load_existing_ordinary_deletion_intent(connection, process_id); !before)
          return before;
        if (auto added = snapshot_spawned_processes(connection, process_id, pid, pgid); !added) {
          return std::unexpected(added.error());
        }
        return load_existing_ordinary_deletion_intent(connection, process_id);
      });
}

DbResult<OrdinaryProcessDeletionIntent> load_listed_intent(sqlite::Connection& connection,
                                                           int64_t process_id) {
  auto intent = load_ordinary_deletion_intent(connection, process_id);
  if (!intent) return std::unexpected(intent.error());
  if (!*intent) {
    return std::unexpected(ProcessDatabaseError::validation(
        fmt::format("Ordinary process deletion intent {} disappeared while loading", process_id)));
  }
  return std::move(**intent);
}

}  // namespace plax
