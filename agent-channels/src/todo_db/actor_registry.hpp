#pragma once

// Registration of actors: every front end registers (or refreshes) the acting actor
// before an actor-attributed operation.

#include <nlohmann/json.hpp>

#include <string_view>

#include "database/agent_channels_store.hpp"

namespace plax::agent_channels {

inline constexpr size_t kMaxActorNameCharacters = 120;

/// Inserts the `agents` row, or updates its name and metadata and marks it seen now.
AgentResult<void> upsert_actor(AgentChannelsStore& store, std::string_view agent_id,
                               std::string_view name, const nlohmann::ordered_json& metadata);

}  // namespace plax::agent_channels
