#include "todo_db/actor_registry.hpp"

#include <fmt/format.h>

#include "common/unicode_text.hpp"
#include "todo_db/coordination_ids.hpp"

namespace plax::agent_channels {

namespace {

size_t character_count(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); pos += text::decode_utf8_at(text, pos).length) ++count;
  return count;
}

}  // namespace

AgentResult<void> upsert_actor(AgentChannelsStore& store, std::string_view agent_id,
                               std::string_view name, const nlohmann::ordered_json& metadata) {
  auto id = validate_actor_id("agent_id", agent_id);
  if (!id) return std::unexpected(id.error());
  const std::string_view trimmed_name = text::trim_white_space(name);
  if (trimmed_name.empty()) {
    return std::unexpected(AgentChannelsError::invalid_input("name cannot be empty"));
  }
  if (character_count(trimmed_name) > kMaxActorNameCharacters) {
    return std::unexpected(AgentChannelsError::invalid_input(
        fmt::format("{} must be at most {} characters", "name", kMaxActorNameCharacters)));
  }
  auto metadata_text = serialize_actor_metadata(metadata);
  if (!metadata_text) return std::unexpected(metadata_text.error());
  return with_agent_write_transaction(store, [&](sqlite::Connection& c) -> AgentResult<void> {
    auto written = c.execute(
        "INSERT INTO agents (id, name, metadata) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, metadata = excluded.metadata, "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
        "last_seen_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
        *id, trimmed_name, *metadata_text);
    if (!written) return std::unexpected(map_agent_channels_sql_error(written.error()));
    return {};
  });
}

}  // namespace plax::agent_channels
