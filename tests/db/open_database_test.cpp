#include "db/open_database.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "db/schema_version.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

void expect_connection_settings(sqlite::Connection& connection) {
  EXPECT_EQ(connection.query_scalar<std::string>("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(connection.query_scalar<int64_t>("PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(connection.query_scalar<int64_t>("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(connection.query_scalar<int64_t>("PRAGMA recursive_triggers"), 1);
}

TEST(OpenDatabase, CreatesTheFileWithTheConnectionSettings) {
  test::TempDir dir;
  const auto path = dir / "plax.db";
  auto plain = open_database_connection(path);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_TRUE(std::filesystem::exists(path));
  expect_connection_settings(*plain);
  auto migration = open_main_database(path);
  ASSERT_TRUE(migration) << migration.error().message;
  expect_connection_settings(*migration);
}

TEST(OpenDatabase, FailsWhenTheFolderIsMissingOrThePathHasANul) {
  test::TempDir dir;
  auto missing = open_database_connection(dir / "no-such-folder" / "plax.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().primary_code(), SQLITE_CANTOPEN);
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
  EXPECT_FALSE(open_main_database(std::string("plax\0.db", 8)));
}

TEST(OpenDatabase, MigrationFunctionsExistOnlyOnTheMigrationConnection) {
  test::TempDir dir;
  const auto path = dir / "plax.db";
  auto migration = open_main_database(path);
  ASSERT_TRUE(migration);
  EXPECT_EQ(
      migration->query_scalar<std::string>("SELECT plax_default_agent_tool_installation_env_key()"),
      "windows");
  EXPECT_EQ(migration->query_scalar<std::string>(
                "SELECT plax_legacy_focus_modifier() || '+' || 'ArrowLeft'"),
            "Ctrl+ArrowLeft");
  EXPECT_EQ(migration->query_scalar<int64_t>("SELECT plax_migration_base_version()"), 0);

  auto plain = open_database_connection(path);
  ASSERT_TRUE(plain);
  for (const char* sql :
       {"SELECT plax_default_agent_tool_installation_env_key()",
        "SELECT plax_legacy_focus_modifier()", "SELECT plax_migration_base_version()"}) {
    auto result = plain->query_scalar<std::string>(sql);
    ASSERT_FALSE(result) << sql;
    EXPECT_NE(result.error().message.find("no such function"), std::string::npos);
  }
}

TEST(OpenDatabase, BaseVersionIsCapturedWhenOpened) {
  test::TempDir dir;
  const auto path = dir / "plax.db";
  {
    auto setup = open_database_connection(path);
    ASSERT_TRUE(setup);
    ASSERT_TRUE(
        setup->exec("CREATE TABLE migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                    "applied_at TEXT NOT NULL DEFAULT (datetime('now')));"
                    "INSERT INTO migrations (version, name) VALUES (101, 'project_sync'), "
                    "(102, 'cloud_sync_compact');"));
  }
  auto migration = open_main_database(path);
  ASSERT_TRUE(migration);
  EXPECT_EQ(migration->query_scalar<int64_t>("SELECT plax_migration_base_version()"), 102);
  ASSERT_TRUE(migration->exec("INSERT INTO migrations (version, name) VALUES (126, 'later')"));
  EXPECT_EQ(migration->query_scalar<int64_t>("SELECT plax_migration_base_version()"), 102);
  EXPECT_EQ(current_schema_version(*migration), 126u);
}

TEST(CurrentSchemaVersion, IsZeroForAnythingButAFittingAppliedVersion) {
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {"", 0},
      {"CREATE TABLE migrations (version INTEGER PRIMARY KEY, name TEXT, applied_at TEXT)", 0},
      {"CREATE TABLE migrations (version INTEGER PRIMARY KEY, name TEXT, applied_at TEXT);"
       "INSERT INTO migrations VALUES (5, 'a', 'x'), (9, 'b', NULL)",
       5},
      {"CREATE TABLE migrations (version INTEGER PRIMARY KEY, name TEXT, applied_at TEXT);"
       "INSERT INTO migrations VALUES (4294967296, 'a', 'x')",
       0},
      {"CREATE TABLE migrations (version INTEGER PRIMARY KEY, name TEXT, applied_at TEXT);"
       "INSERT INTO migrations VALUES (4294967295, 'a', 'x')",
       4294967295u},
      {"CREATE TABLE migrations (version INTEGER PRIMARY KEY, name TEXT, applied_at TEXT);"
       "INSERT INTO migrations VALUES (-1, 'a', 'x')",
       0},
  };
  for (const auto& [setup, expected] : cases) {
    test::TempDir dir;
    auto connection = open_database_connection(dir / "plax.db");
    ASSERT_TRUE(connection);
    if (!setup.empty()) {
      ASSERT_TRUE(connection->exec(setup)) << setup;
    }
    EXPECT_EQ(current_schema_version(*connection), expected) << setup;
  }
}

// A database that cannot be read must not pass for a new one (version 0): the
// migrations would start over on top of its tables.
TEST(CurrentSchemaVersion, ReportsAFailedReadInsteadOfZero) {
  test::TempDir dir;
  {
    // Another connection holds the file exclusively; this one does not wait.
    const auto path = dir / "locked.db";
    auto holder = sqlite::Connection::open(path.native());
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->exec(
        "CREATE TABLE migrations (version INTEGER PRIMARY KEY, name TEXT, applied_at TEXT);"
        "INSERT INTO migrations VALUES (129, 'last', 'x');"
        "BEGIN EXCLUSIVE;"));
    auto reader = sqlite::Connection::open(path.native());
    ASSERT_TRUE(reader);
    auto version = current_schema_version(*reader);
    ASSERT_FALSE(version) << *version;
    EXPECT_EQ(version.error().primary_code(), SQLITE_BUSY);
  }
  {
    const auto path = dir / "not-a-database.db";
    std::ofstream(path) << std::string(4096, 'x');
    auto connection = sqlite::Connection::open(path.native());
    ASSERT_TRUE(connection);
    auto version = current_schema_version(*connection);
    ASSERT_FALSE(version) << *version;
    EXPECT_EQ(version.error().primary_code(), SQLITE_NOTADB);
  }
  {
    auto connection = open_database_connection(dir / "no-version-column.db");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->exec("CREATE TABLE migrations (other TEXT)"));
    auto version = current_schema_version(*connection);
    ASSERT_FALSE(version) << *version;
    EXPECT_NE(version.error().message.find("no such column: version"), std::string::npos)
        << version.error().message;
  }
}

TEST(OpenDatabase, MigrationConnectionIsRefusedWhenTheSchemaVersionCannotBeRead) {
  test::TempDir dir;
  const auto path = dir / "plax.db";
  {
    auto setup = open_database_connection(path);
    ASSERT_TRUE(setup);
    ASSERT_TRUE(setup->exec("CREATE TABLE migrations (other TEXT)"));
  }
  auto migration = open_main_database(path);
  ASSERT_FALSE(migration);
  EXPECT_NE(migration.error().message.find("no such column: version"), std::string::npos)
      << migration.error().message;
}

TEST(PidTrackerConnection, FillsBothSlots) {
  test::TempDir dir;
  PidTracker tracker;
  auto before =
      tracker.with_connection([](sqlite::Connection&) -> PidTrackerResult<int> { return 1; });
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().display(), "PID tracker not initialized");
  EXPECT_EQ(tracker.database_path().value(), std::nullopt);

  const auto path = dir / "plax.db";
  ASSERT_TRUE(install_pid_tracker_connection(tracker, path));
  EXPECT_EQ(tracker.database_path().value(), path.native());
  auto mode =
      tracker.with_connection([](sqlite::Connection& connection) -> PidTrackerResult<std::string> {
        auto value = connection.query_scalar<std::string>("PRAGMA journal_mode");
        if (!value) return std::unexpected(PidTrackerError(value.error()));
        return *value;
      });
  EXPECT_EQ(mode.value(), "wal");

  auto failed = install_pid_tracker_connection(tracker, dir / "missing" / "plax.db");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Database error: ")) << failed.error();
  // A failed open leaves the earlier connection and path in place.
  EXPECT_EQ(tracker.database_path().value(), path.native());
}

TEST(PidTrackerConnection, AQueryThatUnwindsPoisonsTheSlot) {
  test::TempDir dir;
  PidTracker tracker;
  ASSERT_TRUE(install_pid_tracker_connection(tracker, dir / "plax.db"));
  EXPECT_THROW(tracker.with_connection([](sqlite::Connection&) -> PidTrackerResult<void> {
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  auto after =
      tracker.with_connection([](sqlite::Connection&) -> PidTrackerResult<void> { return {}; });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().display(), "Lock poisoned");
  EXPECT_EQ(install_pid_tracker_connection(tracker, dir / "plax.db").error(), "Lock poisoned");
}

TEST(PidTrackerError, DisplaysFixedTexts) {
  EXPECT_EQ(PidTrackerError(sqlite::Error{SQLITE_BUSY, "database is locked"}).display(),
            "Database error: database is locked");
  EXPECT_EQ(PidTrackerError::launch_identity_mismatch(42).display(),
            "Process PID 42 no longer matches its captured launch identity; registration refused");
  EXPECT_EQ(PidTrackerError::launch_not_admitted(7).display(),
            "Process 7 launch was not admitted because its row is missing or durable deletion has "
            "begun");
}

TEST(MainDatabaseConnection, InstallsIntoTheHandle) {
  test::TempDir dir;
  ProcessDatabase database;
  auto failed = install_main_database_connection(database, dir / "missing" / "plax.db");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Database error: ")) << failed.error();

  ASSERT_TRUE(install_main_database_connection(database, dir / "plax.db"));
  auto mode =
      with_process_database(database, [](sqlite::Connection& connection) -> DbResult<std::string> {
        auto value = connection.query_scalar<std::string>("PRAGMA journal_mode");
        if (!value) return std::unexpected(ProcessDatabaseError(value.error()));
        return *value;
      });
  EXPECT_EQ(mode.value(), "wal");
}

}  // namespace
}  // namespace plax
