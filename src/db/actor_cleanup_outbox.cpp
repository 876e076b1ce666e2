#include "db/actor_cleanup_outbox.hpp"

#include <fmt/format.h>

namespace plax {

DbResult<std::vector<DeletionBlocker>> load_deletion_blockers(sqlite::Connection& connection) {
  auto entries = connection.query_all(
      "SELECT actor_id, generation FROM project_deletion_actor_cleanup_outbox "
      "ORDER BY actor_id ASC",
      [](const sqlite::Statement& row) {
        return DeletionBlocker{row.column_text(0), row.column_int64(1), {}};
      });
  if (!entries) return std::unexpected(entries.error());
  for (DeletionBlocker& entry : *entries) {
    auto blockers = connection.query_all(
        "SELECT blocking_process_id FROM project_deletion_actor_cleanup_blockers "
        "WHERE actor_id = ?1 ORDER BY blocking_process_id ASC",
        [](const sqlite::Statement& row) { return row.column_int64(0); }, entry.actor_id);
    if (!blockers) return std::unexpected(blockers.error());
    entry.blocking_process_ids = std::move(*blockers);
  }
  return std::move(*entries);
}

DbResult<std::vector<DeletionBlocker>> load_deletion_blockers(ProcessDatabase& database) {
  return with_process_database(
      database, [](sqlite::Connection& connection) { return load_deletion_blockers(connection); });
}

DbResult<void> enqueue_actor_cleanup(sqlite::Connection& connection, std::string_view actor_id,
                                     std::span<const int64_t> blocking_process_ids) {
  if (actor_id.empty()) {
    return std::unexpected(ProcessDatabaseError::validation(
        "Project deletion actor cleanup requires a non-empty actor ID"));
  }
  for (int64_t blocker : blocking_process_ids) {
    if (blocker < 1) {
      return std::unexpected(ProcessDatabaseError::validation(fmt::format(
          "Project deletion actor cleanup blocker must be greater than zero, got {}", blocker)));
    }
  }
  auto queued = connection.execute(
      "INSERT INTO project_deletion_actor_cleanup_outbox (actor_id) VALUES (?1) "
      "ON CONFLICT(actor_id) DO UPDATE SET generation = "
      "project_deletion_actor_cleanup_outbox.generation + 1",
      actor_id);
  if (!queued) return std::unexpected(queued.error());
  for (int64_t blocker : blocking_process_ids) {
    auto added = connection.execute(
        "INSERT OR IGNORE INTO project_deletion_actor_cleanup_blockers "
        "(actor_id, blocking_process_id) VALUES (?1, ?2)",
        actor_id, blocker);
    if (!added) return std::unexpected(added.error());
  }
  return {};
}

}  // namespace plax
