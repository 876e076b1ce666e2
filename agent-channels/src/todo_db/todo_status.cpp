#include "todo_db/todo_status.hpp"

#include <fmt/format.h>

#include "todo_db/coordination_ids.hpp"
#include "todo_db/todo_field_rules.hpp"
#include "todo_db/todo_write_frame.hpp"
#include "todo_db/todo_write_reads.hpp"

namespace plax::agent_channels {

std::string completed_at_assignment(std::string_view param) {
  return fmt::format(
      "completed_at = CASE WHEN {0} IS NULL THEN completed_at "
      "WHEN {0} = 'completed' AND status <> 'completed' "
      "THEN strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
      "WHEN {0} = 'completed' THEN completed_at ELSE NULL END",
      param);
}

AgentChannelsError incomplete_blockers_refusal(int64_t todo_id, int64_t count) {
  return AgentChannelsError::invalid_input(
      fmt::format("todo {} cannot be completed while {} blocker{} {} incomplete", todo_id, count,
                  count == 1 ? "" : "s", count == 1 ? "remains" : "remain"));
}

AgentResult<void> check_incomplete_blockers(sqlite::Connection& connection, int64_t project_id,
                                            int64_t todo_id) {
  WritePhaseTimer timer(TodoWritePhase::PrewriteRereads);
  auto count = connection.query_optional<int64_t>(
      "SELECT (SELECT COUNT(*) FROM todo_blockers tb JOIN todos blocker "
      "ON blocker.id = tb.blocker_id WHERE tb.todo_id = t.id AND blocker.status <> 'completed') "
      "FROM todos t WHERE t.project_id = ?1 AND t.id = ?2",
      project_id, todo_id);
  if (!count) return std::unexpected(map_agent_channels_sql_error(count.error()));
  if (!*count) return std::unexpected(todo_not_found(todo_id));
  if (**count == 0) return {};
  return std::unexpected(incomplete_blockers_refusal(todo_id, **count));
}

AgentResult<TodoStatusChange> apply_todo_status(sqlite::Connection& connection, int64_t project_id,
                                                int64_t todo_id, std::string_view status,
                                                std::string_view actor_id) {
  if (auto exists = require_actor(connection, actor_id); !exists) {
    return std::unexpected(exists.error());
  }
  auto current =
      read_todo_for_write(connection, project_id, todo_id, actor_id, TodoWriteColumns::Status);
  if (!current) return std::unexpected(current.error());
  TodoStatusChange change;
  change.lock_owner = current->lock_owner;
  if (current->status == status) return change;
  if (status == "completed") {
    if (auto clear = check_incomplete_blockers(connection, project_id, todo_id); !clear) {
      return std::unexpected(clear.error());
    }
  }
  auto dependents = list_todo_dependents(connection, project_id, todo_id);
  if (!dependents) return std::unexpected(dependents.error());
  auto updated = connection.execute("UPDATE todos SET sync_gen = sync_gen + 1, status = ?3, " +
                                        completed_at_assignment("?3") +
                                        ", updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                                        "WHERE project_id = ?1 AND id = ?2",
                                    project_id, todo_id, status);
  if (!updated) return std::unexpected(map_agent_channels_sql_error(updated.error()));
  change.affected_todo_ids = std::move(*dependents);
  change.changed = true;
  return change;
}

AgentResult<TodoCompletion> todo_complete(AgentChannelsStore& store, int64_t project_id,
                                          int64_t todo_id, bool completed, bool release_lock,
                                          std::string_view actor_id) {
  return with_todo_store_lock(store, [&](sqlite::Connection& c) -> AgentResult<TodoCompletion> {
    if (auto ok = require_positive_id("project_id", project_id); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = require_positive_id("todo_id", todo_id); !ok) return std::unexpected(ok.error());
    auto actor = validate_write_actor_id(actor_id);
    if (!actor) return std::unexpected(actor.error());
    const std::string_view status = completed ? "completed" : "open";
    return run_todo_transaction(
        c, "todo_complete", [&](sqlite::Connection& tx) -> AgentResult<TodoCompletion> {
          auto change = apply_todo_status(tx, project_id, todo_id, status, *actor);
          if (!change) return std::unexpected(change.error());
          TodoCompletion result{project_id, todo_id, completed,
                                std::move(change->affected_todo_ids), change->changed};
          if (completed && release_lock) {
            const bool owned = change->lock_owner == *actor;
            auto deleted = tx.execute(
                "DELETE FROM lock_leases WHERE project_id = ?1 AND lock_key = ?2 "
                "AND owner_actor_id = ?3",
                project_id, todo_lock_key(todo_id), *actor);
            if (!deleted) return std::unexpected(map_agent_channels_sql_error(deleted.error()));
            result.lock_released = owned && *deleted > 0;
          }
          result.changed = result.status_changed || result.lock_released;
          return result;
        });
  });
}

AgentResult<TodoStatusUpdate> todo_set_status(sqlite::Connection& connection, int64_t project_id,
                                              int64_t todo_id, std::string_view status,
                                              std::string_view actor_id) {
  if (auto ok = require_positive_id("project_id", project_id); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = require_positive_id("todo_id", todo_id); !ok) return std::unexpected(ok.error());
  auto clean_status = normalize_todo_status(status);
  if (!clean_status) return std::unexpected(clean_status.error());
  auto actor = validate_write_actor_id(actor_id);
  if (!actor) return std::unexpected(actor.error());
  return run_todo_transaction(
      connection, "todo_set_status", [&](sqlite::Connection& tx) -> AgentResult<TodoStatusUpdate> {
        auto change = apply_todo_status(tx, project_id, todo_id, *clean_status, *actor);
        if (!change) return std::unexpected(change.error());
        WritePhaseTimer reload(TodoWritePhase::PostwriteReloads);
        auto row = read_todo_record(tx, project_id, todo_id);
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::unexpected(todo_not_found(todo_id));
        AgentResult<std::vector<int64_t>> blockers = [&] {
          WritePhaseTimer hydration(TodoWritePhase::BlockerHydration);
          return read_todo_blocker_ids(tx, todo_id);
        }();
        if (!blockers) return std::unexpected(blockers.error());
        return TodoStatusUpdate{build_todo_record(std::move(**row), std::move(*blockers)),
                                std::move(change->affected_todo_ids), change->changed};
      });
}

}  // namespace plax::agent_channels
