#include "ops/closure/actor_cleanup_outbox.hpp"

#include <fmt/format.h>

namespace plax {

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
  if (auto queued = connection.execute(
          "INSERT INTO project_deletion_actor_cleanup_outbox (actor_id) VALUES (?1) "
          "ON CONFLICT(actor_id) DO UPDATE SET generation = "
          "project_deletion_actor_cleanup_outbox.generation + 1",
          actor_id);
      !queued) {
    return std::unexpected(queued.error());
  }
  for (int64_t blocker : blocking_process_ids) {
    if (auto added =
            connection.execute("INSERT OR IGNORE INTO project_deletion_actor_cleanup_blockers "
                               "(actor_id, blocking_process_id) VALUES (?1, ?2)",
                               actor_id, blocker);
        !added) {
      return std::unexpected(added.error());
    }
  }
  return {};
}

}  // namespace plax
