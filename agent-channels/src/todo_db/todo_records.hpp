#pragma once

// The todo and comment records the store returns, and the reads that build them. Every
// read runs on the store's connection while the caller holds it; none takes the lock,
// opens a transaction or writes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/sqlite.hpp"
#include "database/agent_channels_error.hpp"
#include "todo_db/tag_lists.hpp"

namespace plax::agent_channels {

inline constexpr std::string_view kTodoStatuses[] = {"open", "in_progress", "backlog", "completed"};
inline constexpr std::string_view kTodoPriorities[] = {"high", "medium", "low"};

/// One todo row before its blocker ids are attached; the thirteen columns of the todo read.
struct TodoRow {
  int64_t id = 0;
  int64_t project_id = 0;
  std::string title;
  std::string body;
  std::string priority;
  std::string status;
  std::optional<std::string> locked_by;
  int64_t comment_count = 0;
  TagList tags;
  int64_t unresolved_blocker_count = 0;
  std::string created_at;
  std::optional<std::string> completed_at;
  std::string updated_at;
};

struct TodoRecord {
  int64_t id = 0;
  int64_t project_id = 0;
  std::string title;
  std::string body;
  std::string priority;
  std::string status;
  bool completed = false;
  std::optional<std::string> locked_by;
  int64_t comment_count = 0;
  TagList tags;
  std::vector<int64_t> blocker_ids;
  bool is_blocked = false;
  int64_t unresolved_blocker_count = 0;
  std::string created_at;
  std::optional<std::string> completed_at;
  std::string updated_at;
  friend bool operator==(const TodoRecord&, const TodoRecord&) = default;
};

struct TodoCommentRecord {
  int64_t id = 0;
  int64_t todo_id = 0;
  /// The author's display name, or the author id when no actor has it.
  std::string author;
  std::string author_actor_id;
  std::string updated_by_actor_name;
  std::string updated_by_actor_id;
  std::string body;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const TodoCommentRecord&, const TodoCommentRecord&) = default;
};

/// The columns of the todo read after `FROM todos t`; list queries select the same ones.
inline constexpr std::string_view kTodoRowColumns =
    "t.id, t.project_id, t.title, t.body, t.priority, t.status, "
    "(SELECT owner_actor_id FROM lock_leases WHERE project_id = t.project_id "
    "AND lock_key = printf('todo:%d', t.id) "
    "AND expires_at > strftime('%Y-%m-%dT%H:%M:%fZ', 'now') LIMIT 1), "
    "(SELECT COUNT(*) FROM todo_comments WHERE todo_id = t.id), t.tags, "
    "(SELECT COUNT(*) FROM todo_blockers JOIN todos blocker ON blocker.id = "
    "todo_blockers.blocker_id WHERE todo_blockers.todo_id = t.id "
    "AND blocker.status <> 'completed'), "
    "t.created_at, t.completed_at, t.updated_at";

/// Maps a row of the thirteen columns. A damaged tags value keeps the tags it can (logged);
/// a null where text or an integer belongs fails with a column conversion error.
sqlite::Result<TodoRow> map_todo_row(const sqlite::Statement& row);
TodoRecord build_todo_record(TodoRow row, std::vector<int64_t> blocker_ids);

/// The row of one todo of the project, or nothing.
AgentResult<std::optional<TodoRow>> read_todo_record(sqlite::Connection& connection,
                                                     int64_t project_id, int64_t todo_id);
/// One todo with its blocker ids, or nothing when the project has no such todo.
AgentResult<std::optional<TodoRecord>> query_todo_blockers(sqlite::Connection& connection,
                                                           int64_t project_id, int64_t todo_id);
/// The blocker ids of one todo, ascending.
AgentResult<std::vector<int64_t>> read_todo_blocker_ids(sqlite::Connection& connection,
                                                        int64_t todo_id);

using TodoBlockerMap = std::map<int64_t, std::vector<int64_t>>;
/// The blocker ids of many rows, one statement per 500 rows; rows without blockers have
/// no entry.
AgentResult<TodoBlockerMap> hydrate_todo_blockers(sqlite::Connection& connection,
                                                  const std::vector<TodoRow>& rows);
std::vector<TodoRecord> assemble_todo_records(std::vector<TodoRow> rows, TodoBlockerMap blockers);

/// The comments of a todo of the project, oldest first.
AgentResult<std::vector<TodoCommentRecord>> query_todo_comments(sqlite::Connection& connection,
                                                                int64_t project_id,
                                                                int64_t todo_id);

}  // namespace plax::agent_channels
