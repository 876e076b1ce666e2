#include "database/agent_channels_store.hpp"

namespace plax::agent_channels {

AgentResult<HeldAgentConnection> lock_agent_connection(AgentChannelsStore& store) {
  // The store mutex is not re-entrant: a second lock on this thread would wait for ever.
  auto fence = LockFenceSection::enter(&store);
  if (!fence) {
    return std::unexpected(AgentChannelsError::internal(
        "agent-channels store is already locked by this thread; nested store calls are refused"));
  }
  HeldAgentConnection held(std::move(*fence), store.guarded().lock_ignoring_poison());
  if (held.guard().quarantined()) {
    return std::unexpected(AgentChannelsError::connection_quarantined());
  }
  return held;
}

bool quarantine_unresolved_connection(AgentConnectionGuard& guard) {
  if (!guard.connection_ || guard.connection_->is_autocommit()) return false;
  std::optional<sqlite::Connection> taken = std::exchange(guard.connection_, std::nullopt);
  // Closing discards the open transaction; a failure to close changes nothing for callers.
  taken->close();
  return true;
}

AgentResult<void> agent_exec(sqlite::Connection& connection, std::string_view sql) {
  if (auto done = connection.exec(sql); !done) {
    return std::unexpected(map_agent_channels_sql_error(done.error()));
  }
  return {};
}

void roll_back_if_open(sqlite::Connection& connection) {
  if (!connection.is_autocommit()) (void)connection.exec("ROLLBACK");
}

}  // namespace plax::agent_channels
