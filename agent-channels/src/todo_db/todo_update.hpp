#pragma once

// Editing a todo field by field, and making sure a project holds a todo with a given
// external id. Both run on a connection whose store lock the caller holds; the caller runs
// `quarantine_unresolved_connection` afterwards, as `with_todo_store_lock` does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sqlite.hpp"
#include "database/agent_channels_error.hpp"

namespace plax::agent_channels {

struct TodoUpdateRequest {
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> priority;
  std::optional<std::string> status;
  std::optional<std::vector<std::string>> tags;
};

struct TodoUpdateOutcome {
  std::vector<int64_t> affected_todo_ids;
  int64_t project_id = 0;
  int64_t todo_id = 0;
  bool changed = false;
  bool status_changed = false;
};

AgentResult<TodoUpdateOutcome> todo_update(sqlite::Connection& connection, int64_t project_id,
                                           int64_t todo_id, const TodoUpdateRequest& request,
                                           std::string_view actor_id);

inline constexpr size_t kMaxExternalIdBytes = 512;

struct TodoUpsertOutcome {
  std::string external_id;
  int64_t project_id = 0;
  int64_t todo_id = 0;
  bool created = false;
  bool updated = false;
};

AgentResult<TodoUpsertOutcome> todo_upsert_by_external_id(
    sqlite::Connection& connection, int64_t project_id, std::string_view external_id,
    std::string_view title, std::string_view body, std::string_view priority,
    const std::optional<std::vector<std::string>>& tags, std::string_view on_existing,
    std::string_view actor_id);

}  // namespace plax::agent_channels
