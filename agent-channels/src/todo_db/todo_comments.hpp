#pragma once

// Writing comments on todos. Every comment write also marks its todo changed for project
// sync. There is no authorship rule, and neither the todo's status nor its edit lock matters.

#include <cstdint>
#include <string_view>

#include "database/agent_channels_store.hpp"

namespace plax::agent_channels {

struct TodoCommentAck {
  int64_t project_id = 0;
  int64_t todo_id = 0;
  int64_t comment_id = 0;
};

/// The todo of a comment within the project; NotFound for a comment of another project.
AgentResult<int64_t> read_comment_todo_id(sqlite::Connection& connection, int64_t project_id,
                                          int64_t comment_id);

AgentResult<TodoCommentAck> todo_comment_create(AgentChannelsStore& store, int64_t project_id,
                                                int64_t todo_id, std::string_view body,
                                                std::string_view actor_id);
/// Replaces the body and records the editor; writes even when the body is the same.
AgentResult<TodoCommentAck> todo_comment_update(AgentChannelsStore& store, int64_t project_id,
                                                int64_t comment_id, std::string_view body,
                                                std::string_view actor_id);
AgentResult<TodoCommentAck> todo_comment_delete(AgentChannelsStore& store, int64_t project_id,
                                                int64_t comment_id, std::string_view actor_id);

}  // namespace plax::agent_channels
