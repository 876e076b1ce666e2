#include "state/node_runtime.hpp"

#include <gtest/gtest.h>

#include "db/open_database.hpp"
#include "db/settings_store.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

TEST(NodeRuntimeStart, BringsUpTheMainDatabase) {
  test::TempDir dir;
  {
    NodeRuntime runtime;
    auto started = start_node_runtime(runtime, dir.path());
    ASSERT_TRUE(started) << started.error().display();
    EXPECT_TRUE(std::filesystem::exists(dir / "plax.db"));
    ASSERT_TRUE(set_setting(runtime.process_database(), "bell_sound", "chime"));
    EXPECT_EQ(runtime.pid_tracker().database_path().value(), (dir / "plax.db").native());
    auto tracked = runtime.pid_tracker().with_connection(
        [](sqlite::Connection& connection) -> PidTrackerResult<int64_t> {
          auto count = connection.query_scalar<int64_t>("SELECT COUNT(*) FROM spawned_processes");
          if (!count) return std::unexpected(PidTrackerError(count.error()));
          return *count;
        });
    EXPECT_EQ(tracked.value(), 0);
  }
  // A second start on the same folder finds the schema current and keeps the data.
  NodeRuntime again;
  ASSERT_TRUE(start_node_runtime(again, dir.path()));
  EXPECT_EQ(get_setting(again.process_database(), "bell_sound").value(), "chime");
}

TEST(NodeRuntimeStart, StopsAtTheFirstFailingStep) {
  test::TempDir dir;
  NodeRuntime missing_folder;
  auto failed = start_node_runtime(missing_folder, dir / "absent");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), NodeRuntimeStartError::Kind::DatabaseOpenFailed);
  EXPECT_TRUE(failed.error().display().starts_with("Failed to open database for migrations: "));

  {
    auto connection = open_database_connection(dir / "plax.db");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->exec(
        "CREATE TABLE migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
        "applied_at TEXT NOT NULL DEFAULT (datetime('now')));"
        "INSERT INTO migrations (version, name) VALUES (110, 'early_sync')"));
  }
  NodeRuntime pre_release;
  failed = start_node_runtime(pre_release, dir.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "Migration error: this database was created by a pre-release Cloud Sync build; delete "
            "its app-data directory");
  EXPECT_EQ(get_setting(pre_release.process_database(), "x").error().display(),
            "Process database not initialized");
}

TEST(NodeRuntimeStartError, DisplaysFixedTexts) {
  using Kind = NodeRuntimeStartError::Kind;
  EXPECT_EQ(NodeRuntimeStartError(Kind::PidTrackerFailed, "Lock poisoned").display(),
            "Failed to initialize PID tracker: Lock poisoned");
  EXPECT_EQ(NodeRuntimeStartError(Kind::ProcessDatabaseFailed, "Database error: x").display(),
            "Failed to initialize process database: Database error: x");
}

}  // namespace
}  // namespace plax
