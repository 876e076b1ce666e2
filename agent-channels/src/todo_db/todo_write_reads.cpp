#include "todo_db/todo_write_reads.hpp"

#include <fmt/format.h>

#include "todo_db/todo_write_frame.hpp"

namespace plax::agent_channels {

namespace {

std::string_view column_list(TodoWriteColumns columns) {
  switch (columns) {
    case TodoWriteColumns::None:
      return "1";
    case TodoWriteColumns::Fields:
      return "t.title, t.body, t.priority, t.status, t.tags";
    case TodoWriteColumns::Status:
      return "t.status";
    case TodoWriteColumns::Tags:
      return "t.tags";
    case TodoWriteColumns::StatusAndTags:
      return "t.status, t.tags";
  }
  return "1";
}

sqlite::Result<TodoForWrite> map_write_row(const sqlite::Statement& row, TodoWriteColumns columns) {
  TodoForWrite todo;
  todo.lock_owner = row.column<std::optional<std::string>>(0);
  std::vector<std::string*> texts;
  int tags_column = -1;
  switch (columns) {
    case TodoWriteColumns::None:
      break;
    case TodoWriteColumns::Fields:
      texts = {&todo.title, &todo.body, &todo.priority, &todo.status};
      tags_column = 5;
      break;
    case TodoWriteColumns::Status:
      texts = {&todo.status};
      break;
    case TodoWriteColumns::Tags:
      tags_column = 1;
      break;
    case TodoWriteColumns::StatusAndTags:
      texts = {&todo.status};
      tags_column = 2;
      break;
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    const int column = static_cast<int>(i + 1);
    if (row.column_is_null(column)) {
      return std::unexpected(column_conversion_error(column, "unexpected NULL for a text column"));
    }
    *texts[i] = row.column_text(column);
  }
  if (tags_column >= 0) {
    auto tags = read_tags_column(row, tags_column);
    if (!tags) return std::unexpected(tags.error());
    todo.tags = std::move(*tags);
  }
  return todo;
}

}  // namespace

AgentResult<void> require_positive_id(std::string_view field, int64_t id) {
  if (id > 0) return {};
  return std::unexpected(
      AgentChannelsError::invalid_input(fmt::format("{} must be greater than 0", field)));
}

AgentChannelsError todo_not_found(int64_t todo_id) {
  return AgentChannelsError::not_found(fmt::format("todo {} was not found", todo_id));
}

AgentChannelsError todo_locked_by(int64_t todo_id, std::string_view owner) {
  return AgentChannelsError::invalid_input(
      fmt::format("todo {} is locked by actor '{}'", todo_id, owner));
}

AgentResult<void> mark_todo_changed(sqlite::Connection& connection, int64_t project_id,
                                    int64_t todo_id) {
  auto updated = connection.execute(
      "UPDATE todos SET sync_gen = sync_gen + 1, "
      "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE project_id = ?1 AND id = ?2",
      project_id, todo_id);
  if (!updated) return std::unexpected(map_agent_channels_sql_error(updated.error()));
  return {};
}

std::string todo_lock_key(int64_t todo_id) { return fmt::format("todo:{}", todo_id); }

AgentResult<void> todo_exists_in_project(sqlite::Connection& connection, int64_t project_id,
                                         int64_t todo_id) {
  auto found = connection.query_optional<int64_t>(
      "SELECT 1 FROM todos WHERE project_id = ?1 AND id = ?2", project_id, todo_id);
  if (!found) return std::unexpected(map_agent_channels_sql_error(found.error()));
  if (!*found) return std::unexpected(todo_not_found(todo_id));
  return {};
}

AgentResult<TodoForWrite> read_todo_for_write(sqlite::Connection& connection, int64_t project_id,
                                              int64_t todo_id, std::string_view actor_id,
                                              TodoWriteColumns columns) {
  WritePhaseTimer timer(TodoWritePhase::PrewriteRereads);
  auto statement = connection.prepare(
      fmt::format("SELECT (SELECT owner_actor_id FROM lock_leases WHERE project_id = t.project_id "
                  "AND lock_key = printf('todo:%d', t.id) "
                  "AND expires_at > strftime('%Y-%m-%dT%H:%M:%fZ', 'now') LIMIT 1), {} "
                  "FROM todos t WHERE t.project_id = ?1 AND t.id = ?2",
                  column_list(columns)));
  if (!statement) return std::unexpected(map_agent_channels_sql_error(statement.error()));
  if (auto bound = statement->bind_all(project_id, todo_id); !bound) {
    return std::unexpected(map_agent_channels_sql_error(bound.error()));
  }
  auto has_row = statement->step();
  if (!has_row) return std::unexpected(map_agent_channels_sql_error(has_row.error()));
  if (!*has_row) return std::unexpected(todo_not_found(todo_id));
  const auto owner = statement->column<std::optional<std::string>>(0);
  if (owner && *owner != actor_id) return std::unexpected(todo_locked_by(todo_id, *owner));
  auto todo = map_write_row(*statement, columns);
  if (!todo) return std::unexpected(map_agent_channels_sql_error(todo.error()));
  return std::move(*todo);
}

AgentResult<std::vector<int64_t>> list_todo_dependents(sqlite::Connection& connection,
                                                       int64_t project_id, int64_t todo_id) {
  auto ids = connection.query_all(
      "SELECT t.id FROM todo_blockers JOIN todos t ON t.id = todo_blockers.todo_id "
      "WHERE t.project_id = ?1 AND todo_blockers.blocker_id = ?2 ORDER BY t.id ASC",
      [](const sqlite::Statement& row) { return row.column_int64(0); }, project_id, todo_id);
  if (!ids) return std::unexpected(map_agent_channels_sql_error(ids.error()));
  return std::move(*ids);
}

}  // namespace plax::agent_channels
