#pragma once

// The blocker links between todos of one project: adding, removing and replacing them,
// with the guard that keeps them free of self-links, foreign todos and cycles.

#include <cstdint>
#include <span>
#include <string_view>

#include "database/agent_channels_store.hpp"

namespace plax::agent_channels {

struct TodoBlockerAck {
  int64_t project_id = 0;
  int64_t todo_id = 0;
};

/// Refuses, for each blocker in order, a self-link, a missing todo, a todo of another
/// project and a link that would close a cycle. Reads only.
AgentResult<void> check_todo_blocker_cycle(sqlite::Connection& connection, int64_t project_id,
                                           int64_t todo_id, std::span<const int64_t> blocker_ids);

AgentResult<TodoBlockerAck> todo_add_blocker(AgentChannelsStore& store, int64_t project_id,
                                             int64_t todo_id, int64_t blocker_id,
                                             std::string_view actor_id);
AgentResult<TodoBlockerAck> todo_remove_blocker(AgentChannelsStore& store, int64_t project_id,
                                                int64_t todo_id, int64_t blocker_id,
                                                std::string_view actor_id);
/// Replaces the whole list; repeats are dropped and an empty list clears it.
AgentResult<TodoBlockerAck> todo_set_blockers(AgentChannelsStore& store, int64_t project_id,
                                              int64_t todo_id, std::span<const int64_t> blocker_ids,
                                              std::string_view actor_id);

}  // namespace plax::agent_channels
