#pragma once

// Edit locks on todos: a lease under the key "todo:{id}" that one actor takes, renews and
// releases, and that lapses by itself at its expiry time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/agent_channels_store.hpp"

namespace plax::agent_channels {

inline constexpr uint64_t kDefaultTodoLeaseSeconds = 90;
inline constexpr uint64_t kMaxTodoLeaseSeconds = 86400;

struct TodoLockAck {
  int64_t project_id = 0;
  int64_t todo_id = 0;
};

/// The holder of the todo's live lease, inside the caller's write transaction.
AgentResult<std::optional<std::string>> read_todo_lock_owner(sqlite::Connection& connection,
                                                             int64_t project_id, int64_t todo_id);

/// Takes or renews the actor's lease for `lease_ttl_seconds` (90 when absent, 1 to 86400).
AgentResult<TodoLockAck> todo_lock(AgentChannelsStore& store, int64_t project_id, int64_t todo_id,
                                   std::string_view actor_id,
                                   std::optional<uint64_t> lease_ttl_seconds);
/// Releases the actor's lease; a todo without a live lease unlocks without a change.
AgentResult<TodoLockAck> todo_unlock(AgentChannelsStore& store, int64_t project_id, int64_t todo_id,
                                     std::string_view actor_id);

}  // namespace plax::agent_channels
