#include "state/node_runtime.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "db/migration_runner.hpp"
#include "db/open_database.hpp"
#include "todo_db/outbox_settlement.hpp"

namespace plax {

namespace {

// The applied list as one bracketed, comma-separated list of quoted names.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string text = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"';
    text += names[i];
    text += '"';
  }
  text += ']';
  return text;
}

}  // namespace

std::string NodeRuntimeStartError::display() const {
  switch (kind_) {
    case Kind::DatabaseOpenFailed:
      return "Failed to open database for migrations: " + detail_;
    case Kind::MigrationFailed:
      return "Migration error: " + detail_;
    case Kind::PidTrackerFailed:
      return "Failed to initialize PID tracker: " + detail_;
    case Kind::ProcessDatabaseFailed:
      return "Failed to initialize process database: " + detail_;
  }
  return {};
}

std::filesystem::path main_database_path(const std::filesystem::path& app_data_dir) {
  return app_data_dir / "plax.db";
}

std::expected<void, NodeRuntimeStartError> start_node_runtime(
    NodeRuntime& runtime, const std::filesystem::path& app_data_dir) {
  using Kind = NodeRuntimeStartError::Kind;
  const std::filesystem::path path = main_database_path(app_data_dir);
  log_info("Startup", "Opening main database {}", path.native());
  {
    // The migration connection is closed before the shared connections open.
    auto migration_connection = open_main_database(path);
    if (!migration_connection) {
      return std::unexpected(
          NodeRuntimeStartError(Kind::DatabaseOpenFailed, migration_connection.error().display()));
    }
    auto applied = run_pending(*migration_connection);
    if (!applied) {
      return std::unexpected(
          NodeRuntimeStartError(Kind::MigrationFailed, applied.error().display()));
    }
    if (!applied->empty()) log_info("Startup", "Applied migrations: {}", quoted_list(*applied));
  }
  if (auto installed = install_pid_tracker_connection(runtime.pid_tracker(), path); !installed) {
    return std::unexpected(NodeRuntimeStartError(Kind::PidTrackerFailed, installed.error()));
  }
  if (auto installed = install_main_database_connection(runtime.process_database(), path);
      !installed) {
    return std::unexpected(NodeRuntimeStartError(Kind::ProcessDatabaseFailed, installed.error()));
  }
  log_info("Startup", "Main database ready at {}", path.native());
  auto& channels = runtime.agent_channels();
  if (auto initialized = agent_channels::init_agent_channels_db(
          channels, agent_channels::agent_channels_db_path(channels, app_data_dir));
      initialized) {
    log_line("Agent Channels", "Initialized database");
    agent_channels::settle_outbox_attempts_at_startup(channels);
  } else {
    log_info("Agent Channels", "Failed to initialize database: {}", initialized.error());
  }
  return {};
}

}  // namespace plax
