#pragma once

// Every connection to the main database is opened the same way: read-write,
// create, URI paths, SQLite's multi-thread mode (the owner serialises use),
// then WAL, a 5000 ms busy timeout, foreign keys and recursive triggers.

#include <expected>
#include <filesystem>
#include <string>

#include "common/sqlite.hpp"
#include "db/pid_tracker.hpp"
#include "db/process_database.hpp"

namespace plax {

/// The connection settings, run as one batch right after opening.
inline constexpr std::string_view kConnectionSettingsBatch =
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA busy_timeout = 5000;\n"
    "PRAGMA foreign_keys = ON;\n"
    "PRAGMA recursive_triggers = ON;";

/// Opens `path` with the main database's flags and settings. A failed setting closes
/// the connection before its error is returned.
sqlite::Result<sqlite::Connection> open_database_connection(const std::filesystem::path& path);

/// Opens the migration connection: `open_database_connection` plus the SQL functions
/// the migrations call (`plax_default_agent_tool_installation_env_key`,
/// `plax_legacy_focus_modifier`, `plax_migration_base_version`). A schema version that
/// cannot be read is returned as the error: the base version is never guessed.
sqlite::Result<sqlite::Connection> open_main_database(const std::filesystem::path& path);

/// Opens the pid tracker's connection and fills its two slots. Errors are display texts:
/// "Database error: {}" for a failed open, "Lock poisoned" for a poisoned slot.
std::expected<void, std::string> install_pid_tracker_connection(PidTracker& tracker,
                                                                const std::filesystem::path& path);

/// Opens the shared handle's connection and installs it. Errors are the display texts of
/// `ProcessDatabaseError` (a failed open is "Database error: {}").
std::expected<void, std::string> install_main_database_connection(ProcessDatabase& database,
                                                                  std::filesystem::path path);

}  // namespace plax
