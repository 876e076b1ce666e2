#include "todo_db/coordination_ids.hpp"

#include <fmt/format.h>

#include "common/unicode_text.hpp"

namespace plax::agent_channels {

namespace {

constexpr std::string_view kReservedActor = "plax.system";

// The system actor itself and every id under it ("plax.system.timer").
bool is_reserved_actor(std::string_view id) {
  return id == kReservedActor ||
         (id.size() > kReservedActor.size() && id.starts_with(kReservedActor) &&
          id[kReservedActor.size()] == '.');
}

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The checks both kinds of identifier share; `more` lists the characters allowed after the
// first one besides lowercase letters and digits.
AgentResult<std::string> validate_identifier(std::string_view field, std::string_view value,
                                             size_t max_bytes, std::string_view more,
                                             std::string_view allowed_text) {
  const std::string_view trimmed = text::trim_white_space(value);
  if (trimmed.empty()) {
    return std::unexpected(
        AgentChannelsError::invalid_input(fmt::format("{} cannot be empty", field)));
  }
  if (trimmed.size() > max_bytes) {
    return std::unexpected(AgentChannelsError::invalid_input(
        fmt::format("{} must be at most {} characters", field, max_bytes)));
  }
  if (!is_lower_or_digit(trimmed.front())) {
    return std::unexpected(AgentChannelsError::invalid_input(
        fmt::format("{} must start with a lowercase letter or digit", field)));
  }
  for (char c : trimmed.substr(1)) {
    if (!is_lower_or_digit(c) && more.find(c) == std::string_view::npos) {
      return std::unexpected(AgentChannelsError::invalid_input(
          fmt::format("{} may only contain lowercase letters, digits, {}", field, allowed_text)));
    }
  }
  return std::string(trimmed);
}

}  // namespace

AgentResult<std::string> validate_actor_id(std::string_view field, std::string_view value) {
  auto id = validate_identifier(field, value, kMaxActorIdBytes, "._-", "'.', '_' or '-'");
  if (!id) return id;
  if (is_reserved_actor(*id)) {
    return std::unexpected(AgentChannelsError::invalid_input(
        fmt::format("{} '{}' is reserved for Plax system actors", field, *id)));
  }
  return id;
}

AgentResult<std::string> validate_write_actor_id(std::string_view value) {
  constexpr std::string_view field = "actor_id";
  auto id =
      validate_identifier(field, value, kMaxActorIdBytes, "._-:/", "'.', '_', '-', ':' or '/'");
  if (!id) return id;
  if (is_reserved_actor(*id)) {
    return std::unexpected(AgentChannelsError::invalid_input(
        fmt::format("{} cannot use reserved system actor id '{}'", field, *id)));
  }
  return id;
}

AgentResult<std::string> validate_coordination_key(std::string_view field, std::string_view value) {
  return validate_identifier(field, value, kMaxCoordinationKeyBytes, "._-:/",
                             "'.', '_', '-', ':' or '/'");
}

AgentResult<bool> actor_exists(sqlite::Connection& connection, std::string_view actor_id) {
  auto found =
      connection.query_optional<int64_t>("SELECT 1 FROM agents WHERE id = ?1 LIMIT 1", actor_id);
  if (!found) return std::unexpected(map_agent_channels_sql_error(found.error()));
  return found->has_value();
}

AgentResult<void> require_actor(sqlite::Connection& connection, std::string_view actor_id) {
  auto exists = actor_exists(connection, actor_id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) {
    return std::unexpected(
        AgentChannelsError::not_found(fmt::format("{} '{}' was not found", "actor_id", actor_id)));
  }
  return {};
}

AgentResult<std::string> serialize_actor_metadata(const nlohmann::ordered_json& metadata) {
  std::string text;
  text.reserve(128);
  try {
    text = metadata.dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(AgentChannelsError::json(error.what()));
  }
  if (text.size() > kMaxMetadataBytes) {
    return std::unexpected(AgentChannelsError::invalid_input(
        fmt::format("metadata must be at most {} bytes when serialized", kMaxMetadataBytes)));
  }
  return text;
}

}  // namespace plax::agent_channels
