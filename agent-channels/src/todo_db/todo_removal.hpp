#pragma once

// Taking a todo out of its project: deleting it for good, or moving it with its comments to
// another project. Both end its links and its edit lock and report the todos it blocked.

#include <cstdint>
#include <string_view>
#include <vector>

#include "database/agent_channels_store.hpp"

namespace plax::agent_channels {

struct TodoDeleteAck {
  int64_t project_id = 0;
  int64_t todo_id = 0;
  std::vector<int64_t> affected_todo_ids;
};

struct TodoTransferAck {
  int64_t project_id = 0;
  int64_t todo_id = 0;
  int64_t target_project_id = 0;
  std::vector<int64_t> affected_todo_ids;
};

AgentResult<TodoDeleteAck> todo_delete(AgentChannelsStore& store, int64_t project_id,
                                       int64_t todo_id, std::string_view actor_id);

/// Moves the todo under a fresh sync identity; its comments follow with fresh ones too.
AgentResult<TodoTransferAck> todo_transfer(AgentChannelsStore& store, int64_t project_id,
                                           int64_t todo_id, int64_t target_project_id,
                                           std::string_view actor_id);

}  // namespace plax::agent_channels
