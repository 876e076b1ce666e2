#include "todo_db/todo_records.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace plax::agent_channels {

namespace {

constexpr size_t kBlockerChunk = 500;

sqlite::Result<std::string> text_column(const sqlite::Statement& row, int column) {
  if (row.column_is_null(column)) {
    return std::unexpected(column_conversion_error(column, "unexpected NULL for a text column"));
  }
  return row.column_text(column);
}

sqlite::Result<int64_t> integer_column(const sqlite::Statement& row, int column) {
  if (row.column_is_null(column)) {
    return std::unexpected(column_conversion_error(column, "unexpected NULL for an integer"));
  }
  return row.column_int64(column);
}

AgentChannelsError sql_failure(sqlite::Error error) {
  return map_agent_channels_sql_error(std::move(error));
}

}  // namespace

sqlite::Result<TodoRow> map_todo_row(const sqlite::Statement& row) {
  TodoRow out;
  auto id = integer_column(row, 0);
  auto project_id = integer_column(row, 1);
  auto title = text_column(row, 2);
  auto body = text_column(row, 3);
  auto priority = text_column(row, 4);
  auto status = text_column(row, 5);
  auto comment_count = integer_column(row, 7);
  auto unresolved = integer_column(row, 9);
  auto created_at = text_column(row, 10);
  auto updated_at = text_column(row, 12);
  for (const sqlite::Error* error :
       {id ? nullptr : &id.error(), project_id ? nullptr : &project_id.error(),
        title ? nullptr : &title.error(), body ? nullptr : &body.error(),
        priority ? nullptr : &priority.error(), status ? nullptr : &status.error(),
        comment_count ? nullptr : &comment_count.error(),
        unresolved ? nullptr : &unresolved.error(), created_at ? nullptr : &created_at.error(),
        updated_at ? nullptr : &updated_at.error()}) {
    if (error) return std::unexpected(*error);
  }
  out.id = *id;
  out.project_id = *project_id;
  out.title = std::move(*title);
  out.body = std::move(*body);
  out.priority = std::move(*priority);
  out.status = std::move(*status);
  out.locked_by = row.column<std::optional<std::string>>(6);
  out.comment_count = *comment_count;
  out.tags = read_tags_column_for_display(row, 8, "todo", out.id);
  out.unresolved_blocker_count = *unresolved;
  out.created_at = std::move(*created_at);
  out.completed_at = row.column<std::optional<std::string>>(11);
  out.updated_at = std::move(*updated_at);
  return out;
}

TodoRecord build_todo_record(TodoRow row, std::vector<int64_t> blocker_ids) {
  TodoRecord record;
  record.id = row.id;
  record.project_id = row.project_id;
  record.title = std::move(row.title);
  record.body = std::move(row.body);
  record.priority = std::move(row.priority);
  record.completed = row.status == "completed";
  record.status = std::move(row.status);
  record.locked_by = std::move(row.locked_by);
  record.comment_count = row.comment_count;
  record.tags = std::move(row.tags);
  record.blocker_ids = std::move(blocker_ids);
  record.is_blocked = row.unresolved_blocker_count > 0;
  record.unresolved_blocker_count = row.unresolved_blocker_count;
  record.created_at = std::move(row.created_at);
  record.completed_at = std::move(row.completed_at);
  record.updated_at = std::move(row.updated_at);
  return record;
}

AgentResult<std::optional<TodoRow>> read_todo_record(sqlite::Connection& connection,
                                                     int64_t project_id, int64_t todo_id) {
  auto statement = connection.prepare(
      fmt::format("SELECT {} FROM todos t WHERE t.project_id = ?1 AND t.id = ?2", kTodoRowColumns));
  if (!statement) return std::unexpected(sql_failure(statement.error()));
  if (auto bound = statement->bind_all(project_id, todo_id); !bound) {
    return std::unexpected(sql_failure(bound.error()));
  }
  auto has_row = statement->step();
  if (!has_row) return std::unexpected(sql_failure(has_row.error()));
  if (!*has_row) return std::optional<TodoRow>{};
  auto row = map_todo_row(*statement);
  if (!row) return std::unexpected(sql_failure(row.error()));
  return std::optional<TodoRow>(std::move(*row));
}

AgentResult<std::vector<int64_t>> read_todo_blocker_ids(sqlite::Connection& connection,
                                                        int64_t todo_id) {
  auto ids = connection.query_all(
      "SELECT blocker_id FROM todo_blockers WHERE todo_id = ?1 ORDER BY blocker_id ASC",
      [](const sqlite::Statement& row) { return row.column_int64(0); }, todo_id);
  if (!ids) return std::unexpected(sql_failure(ids.error()));
  return std::move(*ids);
}

AgentResult<std::optional<TodoRecord>> query_todo_blockers(sqlite::Connection& connection,
                                                           int64_t project_id, int64_t todo_id) {
  auto row = read_todo_record(connection, project_id, todo_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<TodoRecord>{};
  auto blockers = read_todo_blocker_ids(connection, (*row)->id);
  if (!blockers) return std::unexpected(blockers.error());
  return std::optional<TodoRecord>(build_todo_record(std::move(**row), std::move(*blockers)));
}

AgentResult<TodoBlockerMap> hydrate_todo_blockers(sqlite::Connection& connection,
                                                  const std::vector<TodoRow>& rows) {
  TodoBlockerMap blockers;
  for (size_t begin = 0; begin < rows.size(); begin += kBlockerChunk) {
    const size_t count = std::min(kBlockerChunk, rows.size() - begin);
    std::string placeholders;
    for (size_t i = 0; i < count; ++i) placeholders += i == 0 ? "?" : ",?";
    auto statement = connection.prepare(
        fmt::format("SELECT todo_id, blocker_id FROM todo_blockers WHERE todo_id IN ({}) "
                    "ORDER BY todo_id, blocker_id",
                    placeholders));
    if (!statement) return std::unexpected(sql_failure(statement.error()));
    for (size_t i = 0; i < count; ++i) {
      if (auto bound = statement->bind(static_cast<int>(i + 1), rows[begin + i].id); !bound) {
        return std::unexpected(sql_failure(bound.error()));
      }
    }
    while (true) {
      auto has_row = statement->step();
      if (!has_row) return std::unexpected(sql_failure(has_row.error()));
      if (!*has_row) break;
      blockers[statement->column_int64(0)].push_back(statement->column_int64(1));
    }
  }
  return blockers;
}

std::vector<TodoRecord> assemble_todo_records(std::vector<TodoRow> rows, TodoBlockerMap blockers) {
  std::vector<TodoRecord> records;
  records.reserve(rows.size());
  for (TodoRow& row : rows) {
    std::vector<int64_t> ids;
    if (auto found = blockers.find(row.id); found != blockers.end()) {
      ids = std::move(found->second);
      blockers.erase(found);
    }
    records.push_back(build_todo_record(std::move(row), std::move(ids)));
  }
  return records;
}

AgentResult<std::vector<TodoCommentRecord>> query_todo_comments(sqlite::Connection& connection,
                                                                int64_t project_id,
                                                                int64_t todo_id) {
  if (project_id <= 0) {
    return std::unexpected(AgentChannelsError::invalid_input("project_id must be greater than 0"));
  }
  if (todo_id <= 0) {
    return std::unexpected(AgentChannelsError::invalid_input("todo_id must be greater than 0"));
  }
  auto todo = query_todo_blockers(connection, project_id, todo_id);
  if (!todo) return std::unexpected(todo.error());
  if (!*todo) {
    return std::unexpected(
        AgentChannelsError::not_found(fmt::format("todo {} was not found", todo_id)));
  }
  auto statement = connection.prepare(
      "SELECT id, todo_id, author, COALESCE((SELECT name FROM agents WHERE id = author), author), "
      "COALESCE(updated_by_actor_id, author), "
      "COALESCE((SELECT name FROM agents WHERE id = COALESCE(updated_by_actor_id, author)), "
      "COALESCE(updated_by_actor_id, author)), "
      "body, created_at, COALESCE(updated_at, created_at) "
      "FROM todo_comments WHERE todo_id = ?1 ORDER BY created_at ASC, id ASC");
  if (!statement) return std::unexpected(sql_failure(statement.error()));
  if (auto bound = statement->bind_all(todo_id); !bound) {
    return std::unexpected(sql_failure(bound.error()));
  }
  std::vector<TodoCommentRecord> comments;
  while (true) {
    auto has_row = statement->step();
    if (!has_row) return std::unexpected(sql_failure(has_row.error()));
    if (!*has_row) break;
    TodoCommentRecord comment;
    comment.id = statement->column_int64(0);
    comment.todo_id = statement->column_int64(1);
    std::string* texts[] = {&comment.author_actor_id,
                            &comment.author,
                            &comment.updated_by_actor_id,
                            &comment.updated_by_actor_name,
                            &comment.body,
                            &comment.created_at,
                            &comment.updated_at};
    for (int column = 2; column <= 8; ++column) {
      auto value = text_column(*statement, column);
      if (!value) return std::unexpected(sql_failure(value.error()));
      *texts[column - 2] = std::move(*value);
    }
    comments.push_back(std::move(comment));
  }
  return comments;
}

}  // namespace plax::agent_channels
