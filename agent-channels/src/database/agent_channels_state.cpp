#include "database/agent_channels_state.hpp"

#include "database/agent_channels_migrations.hpp"

namespace plax::agent_channels {

namespace {

constexpr std::string_view kConnectionSettings =
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA busy_timeout = 5000;\n"
    "PRAGMA foreign_keys = ON;\n"
    "PRAGMA wal_autocheckpoint = 1000;";

AgentResult<sqlite::Connection> open_and_migrate(const std::filesystem::path& path) {
  auto connection = open_agent_channels_connection(path);
  if (!connection) return connection;
  if (auto migrated = run_agent_channels_migrations(*connection); !migrated) {
    connection->close();
    return std::unexpected(AgentChannelsError::migration(migrated.error()));
  }
  return connection;
}

}  // namespace

std::filesystem::path agent_channels_file(const std::filesystem::path& app_data_dir) {
  return app_data_dir / "agent-channels.db";
}

std::expected<std::shared_ptr<AgentChannelsStore>, std::string> agent_channels_store(
    AgentChannelsState& state) {
  auto slots = state.slots().lock_ignoring_poison();
  if (slots->store) return slots->store;
  if (!slots->init_error) return std::unexpected(std::string("Agent channels are not initialized"));
  return std::unexpected(*slots->init_error);
}

std::filesystem::path agent_channels_db_path(AgentChannelsState& state,
                                             const std::filesystem::path& app_data_dir) {
  std::lock_guard init(state.init_lock());
  auto slots = state.slots().lock_ignoring_poison();
  if (!slots->database_path) slots->database_path = agent_channels_file(app_data_dir);
  return *slots->database_path;
}

AgentResult<sqlite::Connection> open_agent_channels_connection(const std::filesystem::path& path,
                                                               int flags) {
  auto connection = sqlite::Connection::open(path.native(), flags);
  if (!connection) return std::unexpected(map_agent_channels_sql_error(connection.error()));
  if (auto configured = connection->exec(kConnectionSettings); !configured) {
    connection->close();
    return std::unexpected(map_agent_channels_sql_error(configured.error()));
  }
  return std::move(*connection);
}

std::expected<void, std::string> init_agent_channels_db(AgentChannelsState& state,
                                                        const std::filesystem::path& path) {
  std::lock_guard init(state.init_lock());
  auto connection = open_and_migrate(path);
  auto slots = state.slots().lock_ignoring_poison();
  slots->database_path = path;
  if (!connection) {
    std::string text = connection.error().display();
    slots->store.reset();
    slots->init_error = text;
    return std::unexpected(std::move(text));
  }
  slots->store = std::make_shared<AgentChannelsStore>(std::move(*connection));
  slots->init_error.reset();
  return {};
}

}  // namespace plax::agent_channels
