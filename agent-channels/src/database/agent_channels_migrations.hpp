#pragma once

// The numbered migrations of agent-channels.db and the runner that applies them, one
// transaction per version. Other components that open their own connection to the file
// run the same runner; on a current file it only checks and returns.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "common/sqlite.hpp"
#include "database/agent_channels_error.hpp"

namespace plax::agent_channels {

struct AgentChannelsMigration {
  uint32_t version;
  std::string_view name;
  /// Statements separated by ";", run one piece at a time (version 26: one batch).
  std::string_view sql;
};

/// The 30 migrations, in version order.
std::span<const AgentChannelsMigration> agent_channels_migrations();

/// Brings the file to the newest version of `entries` (the full list by default).
std::expected<void, AgentChannelsMigrationError> run_agent_channels_migrations(
    sqlite::Connection& connection);
std::expected<void, AgentChannelsMigrationError> run_agent_channels_migrations(
    sqlite::Connection& connection, std::span<const AgentChannelsMigration> entries);

/// Whether the `todos` row titled `probe_title` shows that the table's status check already
/// accepts exactly 'open', 'in_progress', 'backlog' and 'completed'.
sqlite::Result<bool> probe_todo_status_migration(sqlite::Connection& connection,
                                                 std::string_view probe_title);

}  // namespace plax::agent_channels
