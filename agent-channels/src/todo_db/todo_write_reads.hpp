#pragma once

// The small reads that todo writes run inside their transaction, the sync mark of a changed
// todo, and the texts of the refusals they share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sqlite.hpp"
#include "database/agent_channels_error.hpp"
#include "todo_db/tag_lists.hpp"

namespace plax::agent_channels {

/// InvalidInput "{field} must be greater than 0" for an id of 0 or less.
AgentResult<void> require_positive_id(std::string_view field, int64_t id);
AgentChannelsError todo_not_found(int64_t todo_id);
AgentChannelsError todo_locked_by(int64_t todo_id, std::string_view owner);

/// NotFound "todo {id} was not found" unless the project has the todo.
AgentResult<void> todo_exists_in_project(sqlite::Connection& connection, int64_t project_id,
                                         int64_t todo_id);

/// Which stored values a write reads with its existence and lock check.
enum class TodoWriteColumns { None, Fields, Status, Tags, StatusAndTags };

struct TodoForWrite {
  /// The holder of the todo's live edit lock: none, or the acting actor.
  std::optional<std::string> lock_owner;
  std::string title;
  std::string body;
  std::string priority;
  std::string status;
  TagList tags;
};

/// Reads the todo for a write: NotFound when the project has no such todo, InvalidInput when
/// another actor holds its live edit lock; the stored tags must pass the tag rule. Timed as
/// a pre-write read.
AgentResult<TodoForWrite> read_todo_for_write(sqlite::Connection& connection, int64_t project_id,
                                              int64_t todo_id, std::string_view actor_id,
                                              TodoWriteColumns columns);

/// The ids of the project's todos that the todo blocks, ascending.
AgentResult<std::vector<int64_t>> list_todo_dependents(sqlite::Connection& connection,
                                                       int64_t project_id, int64_t todo_id);

/// Marks a todo changed for project sync: `sync_gen` up by one, `updated_at` now.
AgentResult<void> mark_todo_changed(sqlite::Connection& connection, int64_t project_id,
                                    int64_t todo_id);

/// The lock key of a todo's edit lock: "todo:42".
std::string todo_lock_key(int64_t todo_id);

}  // namespace plax::agent_channels
