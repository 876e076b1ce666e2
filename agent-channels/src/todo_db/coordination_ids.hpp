#pragma once

// The rules every actor id and coordination key passes before an operation touches the
// store, the actor existence test, and the size rule of stored metadata.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "common/sqlite.hpp"
#include "database/agent_channels_error.hpp"

namespace plax::agent_channels {

inline constexpr size_t kMaxActorIdBytes = 64;
inline constexpr size_t kMaxCoordinationKeyBytes = 160;
inline constexpr size_t kMaxMetadataBytes = 16384;

/// The trimmed actor id, or InvalidInput naming `field`.
AgentResult<std::string> validate_actor_id(std::string_view field, std::string_view value);
/// The trimmed lock or shared-value key, or InvalidInput naming `field`.
AgentResult<std::string> validate_coordination_key(std::string_view field, std::string_view value);

/// Whether an `agents` row has this id; runs on the caller's held connection.
AgentResult<bool> actor_exists(sqlite::Connection& connection, std::string_view actor_id);
/// Fails with NotFound "actor_id '{id}' was not found" when the actor is not registered.
AgentResult<void> require_actor(sqlite::Connection& connection, std::string_view actor_id);

/// The compact JSON text of a metadata object, at most 16384 bytes.
AgentResult<std::string> serialize_actor_metadata(const nlohmann::ordered_json& metadata);

enum class ProjectSyncEntityKind { Todo, TodoComment, Scratchpad };
std::string_view sync_entity_kind_word(ProjectSyncEntityKind kind);
AgentResult<ProjectSyncEntityKind> parse_sync_entity_kind(std::string_view word);

}  // namespace plax::agent_channels
