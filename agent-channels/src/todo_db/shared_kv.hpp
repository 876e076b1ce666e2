#pragma once

// Small JSON values shared by the agents of one project, optionally expiring.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "database/agent_channels_store.hpp"

namespace plax::agent_channels {

struct SharedKvEntry {
  int64_t project_id = 0;
  std::string key;
  nlohmann::ordered_json value;
  std::string created_by_actor_id;
  std::string updated_by_actor_id;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> expires_at;
};

struct SharedKvSetRequest {
  std::string key;
  int64_t project_id = 0;
  std::string actor_id;
  /// The value's compact JSON text.
  std::string value;
  std::optional<int64_t> ttl_seconds;
};

struct SharedKvSetOutcome {
  SharedKvEntry entry;
  bool created = false;
};

/// Columns 0 to 7 of an entry row; the value text must parse as JSON.
sqlite::Result<SharedKvEntry> shared_kv_entry_from_row(const sqlite::Statement& row);

/// The entry of this project and key, without an expiry filter; on the held connection.
AgentResult<std::optional<SharedKvEntry>> shared_kv_get(sqlite::Connection& connection,
                                                        int64_t project_id, std::string_view key);

/// Creates or overwrites an entry; every write restarts or removes the expiry.
AgentResult<SharedKvSetOutcome> shared_kv_set(AgentChannelsStore& store,
                                              const SharedKvSetRequest& request);

}  // namespace plax::agent_channels
