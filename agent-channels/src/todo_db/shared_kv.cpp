#include "todo_db/shared_kv.hpp"

#include <fmt/format.h>

#include "db/checked_columns.hpp"
#include "todo_db/coordination_ids.hpp"
#include "todo_db/lock_leases.hpp"

namespace plax::agent_channels {

namespace {

constexpr std::string_view kExpiry =
    "CASE WHEN ?5 IS NULL THEN NULL "
    "ELSE strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('+%d seconds', ?5)) END";

}  // namespace

sqlite::Result<SharedKvEntry> shared_kv_entry_from_row(const sqlite::Statement& row) {
  SharedKvEntry entry;
  auto project = db_columns::read_int64(row, 0);
  if (!project) return std::unexpected(project.error());
  entry.project_id = *project;
  auto key = db_columns::read_text(row, 1);
  if (!key) return std::unexpected(key.error());
  entry.key = std::move(*key);
  auto value = db_columns::read_text(row, 2);
  if (!value) return std::unexpected(value.error());
  entry.value = nlohmann::ordered_json::parse(*value, nullptr, false);
  if (entry.value.is_discarded()) {
    return std::unexpected(column_conversion_error(2, "stored value is not valid JSON"));
  }
  std::string* texts[] = {&entry.created_by_actor_id, &entry.updated_by_actor_id, &entry.created_at,
                          &entry.updated_at};
  for (int i = 0; i < 4; ++i) {
    auto text = db_columns::read_text(row, i + 3);
    if (!text) return std::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  auto expires = db_columns::read_optional_text(row, 7);
  if (!expires) return std::unexpected(expires.error());
  entry.expires_at = std::move(*expires);
  return entry;
}

AgentResult<std::optional<SharedKvEntry>> shared_kv_get(sqlite::Connection& connection,
                                                        int64_t project_id, std::string_view key) {
  auto rows = connection.query_all(
      "SELECT project_id, key, value, created_by_actor_id, updated_by_actor_id, created_at, "
      "updated_at, expires_at FROM shared_kv WHERE project_id = ?1 AND key = ?2",
      shared_kv_entry_from_row, project_id, key);
  if (!rows) return std::unexpected(map_agent_channels_sql_error(rows.error()));
  if (rows->empty()) return std::optional<SharedKvEntry>{};
  if (!rows->front()) return std::unexpected(map_agent_channels_sql_error(rows->front().error()));
  return std::optional<SharedKvEntry>{std::move(*rows->front())};
}

AgentResult<SharedKvSetOutcome> shared_kv_set(AgentChannelsStore& store,
                                              const SharedKvSetRequest& request) {
  return with_agent_write_transaction(
      store, [&](sqlite::Connection& c) -> AgentResult<SharedKvSetOutcome> {
        if (auto swept = expire_coordination_rows(c); !swept) return std::unexpected(swept.error());
        if (auto actor = require_actor(c, request.actor_id); !actor) {
          return std::unexpected(actor.error());
        }
        auto inserted = c.execute(
            "INSERT INTO shared_kv (project_id, key, value, created_by_actor_id, "
            "updated_by_actor_id, expires_at) VALUES (?1, ?2, ?3, ?4, ?4, " +
                std::string(kExpiry) + ") ON CONFLICT(project_id, key) DO NOTHING",
            request.project_id, request.key, request.value, request.actor_id, request.ttl_seconds);
        if (!inserted) return std::unexpected(map_agent_channels_sql_error(inserted.error()));
        const bool created = *inserted > 0;
        if (!created) {
          auto updated = c.execute(
              "UPDATE shared_kv SET value = ?3, updated_by_actor_id = ?4, "
              "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), expires_at = " +
                  std::string(kExpiry) + " WHERE project_id = ?1 AND key = ?2",
              request.project_id, request.key, request.value, request.actor_id,
              request.ttl_seconds);
          if (!updated) return std::unexpected(map_agent_channels_sql_error(updated.error()));
        }
        auto entry = shared_kv_get(c, request.project_id, request.key);
        if (!entry) return std::unexpected(entry.error());
        if (!*entry) {
          return std::unexpected(AgentChannelsError::internal(
              fmt::format("shared state entry '{}' disappeared after kv_set", request.key)));
        }
        return SharedKvSetOutcome{std::move(**entry), created};
      });
}

}  // namespace plax::agent_channels
