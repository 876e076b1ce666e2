#pragma once

// Status changes of one todo: the blocker rule, the change itself with its completed_at
// stamp, completing or reopening (optionally releasing the actor's edit lock), and setting
// any status with the record read back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/agent_channels_store.hpp"
#include "todo_db/todo_records.hpp"

namespace plax::agent_channels {

/// The `completed_at` expression of an update whose new status is bound to `param` (NULL
/// keeps the old value): stamped on entering "completed", kept while staying, else cleared.
std::string completed_at_assignment(std::string_view param);

/// "todo {id} cannot be completed while {n} blocker(s) remain(s) incomplete".
AgentChannelsError incomplete_blockers_refusal(int64_t todo_id, int64_t count);

/// Refuses while a blocker of the todo is not completed; NotFound for a missing todo.
AgentResult<void> check_incomplete_blockers(sqlite::Connection& connection, int64_t project_id,
                                            int64_t todo_id);

struct TodoStatusChange {
  std::vector<int64_t> affected_todo_ids;
  std::optional<std::string> lock_owner;
  bool changed = false;
};

/// The status change inside an open transaction; `status` and `actor_id` already checked.
AgentResult<TodoStatusChange> apply_todo_status(sqlite::Connection& connection, int64_t project_id,
                                                int64_t todo_id, std::string_view status,
                                                std::string_view actor_id);

struct TodoCompletion {
  int64_t project_id = 0;
  int64_t todo_id = 0;
  bool completed = false;
  std::vector<int64_t> affected_todo_ids;
  bool status_changed = false;
  bool lock_released = false;
  bool changed = false;
};

/// Completes (or reopens to "open") a todo; with `release_lock` a completion also deletes
/// the actor's own edit lease.
AgentResult<TodoCompletion> todo_complete(AgentChannelsStore& store, int64_t project_id,
                                          int64_t todo_id, bool completed, bool release_lock,
                                          std::string_view actor_id);

struct TodoStatusUpdate {
  TodoRecord record;
  std::vector<int64_t> affected_todo_ids;
  bool changed = false;
};

/// Sets any status on a connection whose store lock the caller holds; the caller runs
/// `quarantine_unresolved_connection` afterwards, as `with_todo_store_lock` does.
AgentResult<TodoStatusUpdate> todo_set_status(sqlite::Connection& connection, int64_t project_id,
                                              int64_t todo_id, std::string_view status,
                                              std::string_view actor_id);

}  // namespace plax::agent_channels
