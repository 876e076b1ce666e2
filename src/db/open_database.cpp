#include "db/open_database.hpp"

#include <cstdint>

#include "db/schema_version.hpp"

namespace plax {

namespace {

// The stored environment key of agent tool installations created for tools
// that existed before installations did.
constexpr std::string_view kDefaultInstallationEnvKey = "windows";
// The modifier of the focus shortcuts that earlier installs had built in.
constexpr std::string_view kLegacyFocusModifier = "Ctrl";

sqlite::Result<void> register_constant(sqlite::Connection& connection, const std::string& name,
                                       sqlite::Value value) {
  return connection.create_scalar_function(
      name, 0, true, [value = std::move(value)](std::span<const sqlite::Value>) { return value; });
}

}  // namespace

sqlite::Result<sqlite::Connection> open_database_connection(const std::filesystem::path& path) {
  auto connection = sqlite::Connection::open(path.native());
  if (!connection) return std::unexpected(connection.error());
  if (auto applied = connection->exec(kConnectionSettingsBatch); !applied) {
    return std::unexpected(applied.error());
  }
  return connection;
}

sqlite::Result<sqlite::Connection> open_main_database(const std::filesystem::path& path) {
  auto connection = open_database_connection(path);
  if (!connection) return connection;
  if (auto registered =
          register_constant(*connection, "plax_default_agent_tool_installation_env_key",
                            std::string(kDefaultInstallationEnvKey));
      !registered) {
    return std::unexpected(registered.error());
  }
  if (auto registered = register_constant(*connection, "plax_legacy_focus_modifier",
                                          std::string(kLegacyFocusModifier));
      !registered) {
    return std::unexpected(registered.error());
  }
  // Captured once, before any migration runs: migrations that must leave fresh
  // installs alone compare against the version the file had when it was opened.
  auto base_version = current_schema_version(*connection);
  if (!base_version) return std::unexpected(base_version.error());
  if (auto registered = register_constant(*connection, "plax_migration_base_version",
                                          static_cast<int64_t>(*base_version));
      !registered) {
    return std::unexpected(registered.error());
  }
  return connection;
}

std::expected<void, std::string> install_pid_tracker_connection(PidTracker& tracker,
                                                                const std::filesystem::path& path) {
  auto connection = open_database_connection(path);
  if (!connection) return std::unexpected(PidTrackerError(connection.error()).display());
  if (auto installed = tracker.install_connection(std::move(*connection)); !installed) {
    return std::unexpected(installed.error().display());
  }
  if (auto recorded = tracker.record_path(path.native()); !recorded) {
    return std::unexpected(recorded.error().display());
  }
  return {};
}

std::expected<void, std::string> install_main_database_connection(ProcessDatabase& database,
                                                                  std::filesystem::path path) {
  auto guard = database.lock();
  if (!guard) return std::unexpected(guard.error().display());
  auto connection = open_database_connection(path);
  if (!connection) return std::unexpected(ProcessDatabaseError(connection.error()).display());
  guard->install(std::move(*connection));
  return {};
}

}  // namespace plax
