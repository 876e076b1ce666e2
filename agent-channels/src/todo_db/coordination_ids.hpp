#pragma once

// The rules every actor id and coordination key passes before an operation touches the
// store, the actor existence test, and the size rule of stored metadata.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "common/sqlite.hpp"
#include "database/agent_channels_error.hpp"
#include "project_sync/sync_entity_kind.hpp"

namespace plax::agent_channels {

inline constexpr size_t kMaxActorIdBytes = 64;
inline constexpr size_t kMaxCoordinationKeyBytes = 160;
inline constexpr size_t kMaxMetadataBytes = 16384;

/// The trimmed actor id, or InvalidInput naming `field`.
AgentResult<std::string> validate_actor_id(std::string_view field, std::string_view value);
/// The trimmed id of the actor of a todo or scratchpad write, or InvalidInput naming
/// "actor_id"; unlike `validate_actor_id` it allows ':' and '/' after the first character.
AgentResult<std::string> validate_write_actor_id(std::string_view value);
/// The trimmed lock or shared-value key, or InvalidInput naming `field`.
AgentResult<std::string> validate_coordination_key(std::string_view field, std::string_view value);

/// Whether an `agents` row has this id; runs on the caller's held connection.
AgentResult<bool> actor_exists(sqlite::Connection& connection, std::string_view actor_id);
/// Fails with NotFound "actor_id '{id}' was not found" when the actor is not registered.
AgentResult<void> require_actor(sqlite::Connection& connection, std::string_view actor_id);

/// The compact JSON text of a metadata object, at most 16384 bytes.
AgentResult<std::string> serialize_actor_metadata(const nlohmann::ordered_json& metadata);

}  // namespace plax::agent_channels
