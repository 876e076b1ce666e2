#pragma once

// Creating a todo: checked arguments, one inserted row with its sync identity.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/agent_channels_store.hpp"

namespace plax::agent_channels {

struct TodoCreated {
  int64_t project_id = 0;
  int64_t todo_id = 0;
};

/// Adds an open todo to the project for a registered actor; absent and empty tag lists
/// both store "[]".
AgentResult<TodoCreated> todo_create(AgentChannelsStore& store, int64_t project_id,
                                     std::string_view title, std::string_view body,
                                     std::string_view priority,
                                     const std::optional<std::vector<std::string>>& tags,
                                     std::string_view actor_id);

}  // namespace plax::agent_channels
