#pragma once

// Giving up every lease of released actors, announcing the todo locks among them.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "database/agent_channels_store.hpp"
#include "todo_db/lock_leases.hpp"

namespace plax::agent_channels {

/// The "todos-changed" change of one project's todos, with the reason "lock_changed".
struct TodosChanged {
  int64_t project_id = 0;
  std::vector<int64_t> todo_ids;
  std::string reason;
  friend bool operator==(const TodosChanged&, const TodosChanged&) = default;
};

using TodosChangedSink = std::function<void(const TodosChanged&)>;

/// Deletes every lease the actors hold and, after the commit, announces the todo locks
/// among them per project. Returns the released leases sorted by project, key and owner,
/// or the display text of the failure.
std::expected<std::vector<LockLease>, std::string> release_actor_leases(
    const TodosChangedSink& emit, AgentChannelsStore& store,
    std::span<const std::string> actor_ids);

}  // namespace plax::agent_channels
