#include "db/migration_runner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "db/migrations/migration_list.hpp"
#include "db/open_database.hpp"
#include "db/schema_checks.hpp"
#include "db/schema_version.hpp"
#include "support/sqlite_checks.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

using sqlite::Connection;
using test::exec;
using test::scalar;
using test::schema_of;

/// The entries of `all` up to and including `last_version`.
std::span<const MigrationEntry> up_to(std::span<const MigrationEntry> all, uint32_t last_version) {
  auto end = std::find_if(all.begin(), all.end(),
                          [&](const MigrationEntry& e) { return e.version > last_version; });
  return all.first(static_cast<size_t>(end - all.begin()));
}

/// Every schema object as "type name: sql", sorted, for comparing two databases.
std::vector<std::string> columns_of(Connection& db, const std::string& table) {
  auto rows = db.query_all(
      "SELECT name FROM pragma_table_info(?1) ORDER BY cid",
      [](const sqlite::Statement& row) { return row.column<std::string>(0); }, table);
  EXPECT_TRUE(rows) << rows.error().message;
  return rows ? *rows : std::vector<std::string>{};
}

class MigrationRunnerTest : public ::testing::Test {
 protected:
  Connection open(const std::string& name = "plax.db") {
    auto db = open_main_database(dir_ / name);
    EXPECT_TRUE(db) << db.error().message;
    return db ? std::move(*db) : Connection{};
  }

  std::vector<std::string> migrate(Connection& db, std::span<const MigrationEntry> entries) {
    auto applied = run_pending(db, entries);
    EXPECT_TRUE(applied) << applied.error().display();
    return applied ? *applied : std::vector<std::string>{};
  }

  test::TempDir dir_;
};

// ---- the runner's walk over a table ----

// Runs `entries` on a new database and checks that each one was either run or,
// for the versions in `recorded_unrun`, recorded without running, in order, as the
// log lines on standard error say.
void expect_new_database_run(Connection& db, std::span<const MigrationEntry> entries,
                             const std::set<uint32_t>& recorded_unrun) {
  testing::internal::CaptureStderr();
  auto applied = run_pending(db, entries);
  std::string out = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(applied) << applied.error().display();

  ASSERT_EQ(applied->size(), entries.size());
  size_t at = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const MigrationEntry& e = entries[i];
    EXPECT_EQ((*applied)[i], fmt::format("{}_{} (v{})", e.version, e.name, e.version));
    std::string expected =
        recorded_unrun.contains(e.version)
            ? fmt::format(
                  "[Migrations] Migration {}: {} - already applied (schema matches), recording\n",
                  e.version, e.name)
            : fmt::format(
                  "[Migrations] Running migration {}: {}\n"
                  "[Migrations] Migration {} ({}) completed successfully\n",
                  e.version, e.name, e.version, e.name);
    size_t found = out.find(expected, at);
    EXPECT_EQ(found, at) << "entry " << e.version << " in:\n" << out.substr(at, 300);
    if (found != std::string::npos) at = found + expected.size();
  }
  EXPECT_EQ(current_schema_version(db), entries.back().version);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM migrations"), static_cast<int64_t>(entries.size()));
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);
  EXPECT_TRUE(db.is_autocommit());
}

TEST_F(MigrationRunnerTest, NewDatabaseRunsOrRecordsEveryEntryOnceInOrder) {
  // On a new database only the repairs whose effect an earlier entry of the
  // same run produced are recorded without running.
  Connection db = open();
  expect_new_database_run(db, main_database_migrations(),
                          {56, 59, 68, 69, 70, 71, 72, 73, 78, 80, 87, 101, 102});
  EXPECT_EQ(current_schema_version(db), 129u);
  EXPECT_EQ(main_database_migrations().size(), 104u);
}

TEST_F(MigrationRunnerTest, DatabaseRecordedAt102AppliesOnlyTheLastThree) {
  Connection db = open();
  migrate(db, up_to(main_database_migrations(), 102));
  EXPECT_EQ(migrate(db, main_database_migrations()),
            (std::vector<std::string>{"126_process_mcp_input_policies (v126)",
                                      "127_mcp_input_audit (v127)",
                                      "129_legacy_focus_shortcuts (v129)"}));
}

TEST_F(MigrationRunnerTest, SecondRunAppliesNothingAndChangesNothing) {
  Connection db = open();
  migrate(db, main_database_migrations());
  auto schema = schema_of(db);
  auto rows = scalar(db, "SELECT COUNT(*) FROM migrations");

  auto again = run_pending(db, main_database_migrations());
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(schema_of(db), schema);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM migrations"), rows);
}

TEST_F(MigrationRunnerTest, OldDatabaseOfAnyPrefixMigratesToTheSameSchemaAsANewOne) {
  auto all = main_database_migrations();
  Connection fresh = open("fresh.db");
  migrate(fresh, all);
  const auto expected = schema_of(fresh);
  ASSERT_FALSE(expected.empty());

  for (uint32_t last : {1u, 9u, 13u, 25u, 39u, 40u, 44u, 53u, 62u, 66u, 73u, 74u, 86u, 93u, 102u}) {
    SCOPED_TRACE(last);
    Connection old = open(fmt::format("old-{}.db", last));
    migrate(old, up_to(all, last));
    ASSERT_EQ(current_schema_version(old), last);
    migrate(old, all);
    EXPECT_EQ(schema_of(old), expected);
  }
}

TEST_F(MigrationRunnerTest, PreReleaseNumberingIsRefusedAndLeftUntouched) {
  struct Case {
    uint32_t version;
    const char* name;
    bool refused;
  };
  const Case cases[] = {
      {110, "anything", true},
      {101, "cloud_sync_v2", true},
      {102, "compact", true},
      {100, "cloud_sync_engine", true},
      {125, "project_sync", true},
      {100, "cloud_sync", false},
      {101, "project_sync", false},
      {102, "cloud_sync_compact", false},
      {126, "process_mcp_input_policies", false},
  };
  const MigrationEntry probe[] = {{200, "probe", "CREATE TABLE probe (x INTEGER);"}};
  // Recorded at or above 93, these databases would also get the deletion repair.
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.version, c.name));
    Connection db = open(fmt::format("{}-{}.db", c.version, c.name));
    exec(db,
         "CREATE TABLE migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
         "applied_at TEXT NOT NULL DEFAULT (datetime('now')))");
    ASSERT_TRUE(
        db.execute("INSERT INTO migrations (version, name) VALUES (?1, ?2)", c.version, c.name));

    auto applied = run_pending(db, probe);
    if (c.refused) {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error().kind(), MigrationError::Kind::PreReleaseCloudSync);
      EXPECT_EQ(applied.error().display(),
                "this database was created by a pre-release Cloud Sync build; delete its "
                "app-data directory");
      EXPECT_FALSE(table_exists(db, "probe"));
      EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM migrations"), 1);
    } else {
      // Allowed through; what follows (the version-93 repair) is not this test's concern.
      EXPECT_TRUE(applied || applied.error().kind() != MigrationError::Kind::PreReleaseCloudSync);
    }
  }
}

TEST_F(MigrationRunnerTest, FailingBatchRollsBackItsWholeEffectAndStopsTheRun) {
  const MigrationEntry entries[] = {
      {1, "first", "CREATE TABLE first_table (x INTEGER);"},
      {2, "broken",
       "CREATE TABLE half_done (x INTEGER); INSERT INTO first_table VALUES (7);"
       "INSERT INTO missing_table VALUES (1);"},
      {3, "after", "CREATE TABLE after_table (x INTEGER);"},
  };
  Connection db = open();
  auto applied = run_pending(db, entries);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind(), MigrationError::Kind::Failed);
  EXPECT_EQ(applied.error().display(), "Migration 2 (broken) failed: no such table: missing_table");

  EXPECT_TRUE(db.is_autocommit());
  EXPECT_TRUE(table_exists(db, "first_table"));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM first_table"), 0);
  EXPECT_FALSE(table_exists(db, "half_done"));
  EXPECT_FALSE(table_exists(db, "after_table"));
  EXPECT_EQ(scalar(db, "SELECT group_concat(version) FROM migrations"), 1);

  // Once mended, the run resumes after the last recorded entry.
  const MigrationEntry mended[] = {
      entries[0], {2, "broken", "CREATE TABLE half_done (x INTEGER);"}, entries[2]};
  EXPECT_EQ(migrate(db, mended), (std::vector<std::string>{"2_broken (v2)", "3_after (v3)"}));
}

bool always(Connection&) { return true; }
bool never(Connection&) { return false; }

TEST_F(MigrationRunnerTest, GuardThatFindsTheEffectRecordsWithoutRunning) {
  const MigrationEntry entries[] = {
      {1, "present", "this is not SQL", always},
      {2, "absent", "CREATE TABLE absent_table (x INTEGER);", never},
  };
  Connection db = open();
  EXPECT_EQ(migrate(db, entries), (std::vector<std::string>{"1_present (v1)", "2_absent (v2)"}));
  EXPECT_TRUE(table_exists(db, "absent_table"));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM migrations WHERE name IN ('present', 'absent')"), 2);
}

TEST_F(MigrationRunnerTest, VersionsBelowTheRecordedMaximumAreNeverRevisited) {
  const MigrationEntry entries[] = {
      {1, "one", "CREATE TABLE one (x INTEGER);"},
      {5, "five", "CREATE TABLE five (x INTEGER);"},
      {9, "nine", "CREATE TABLE nine (x INTEGER);"},
  };
  Connection db = open();
  migrate(db, std::span(entries).first(1));
  exec(db, "INSERT INTO migrations (version, name) VALUES (7, 'elsewhere')");
  EXPECT_EQ(migrate(db, entries), std::vector<std::string>{"9_nine (v9)"});
  EXPECT_FALSE(table_exists(db, "five"));
}

// The recorded version cannot be read (an authorizer refuses `applied_at`, standing in for
// a busy or damaged file): the run stops with the error instead of starting over at 0.
TEST_F(MigrationRunnerTest, UnreadableRecordedVersionStopsTheRunBeforeAnyStep) {
  const MigrationEntry entries[] = {
      {1, "one", "CREATE TABLE one (x INTEGER);"},
      {2, "two", "INSERT INTO one (x) VALUES (2);"},
  };
  Connection db = open();
  migrate(db, std::span(entries).first(1));
  const std::vector<std::string> before = schema_of(db);
  auto deny_applied_at = [](void*, int action, const char* table, const char* column, const char*,
                            const char*) {
    const bool applied_at = action == SQLITE_READ && std::string_view(table) == "migrations" &&
                            std::string_view(column) == "applied_at";
    return applied_at ? SQLITE_DENY : SQLITE_OK;
  };
  ASSERT_EQ(sqlite3_set_authorizer(db.raw(), deny_applied_at, nullptr), SQLITE_OK);
  auto applied = run_pending(db, entries);
  ASSERT_EQ(sqlite3_set_authorizer(db.raw(), nullptr, nullptr), SQLITE_OK);

  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind(), MigrationError::Kind::Database);
  EXPECT_TRUE(applied.error().display().starts_with("Database error: "))
      << applied.error().display();
  EXPECT_NE(applied.error().detail().find("applied_at"), std::string::npos)
      << applied.error().detail();
  EXPECT_EQ(schema_of(db), before);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM one"), 0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM migrations"), 1);
  EXPECT_TRUE(db.is_autocommit());
}

// ---- table rebuilds and foreign keys ----

// A parent with a cascading child; the rebuild copies the parent one to one.
constexpr std::string_view kParentAndChild =
    "CREATE TABLE parent (id INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT);"
    "CREATE TABLE child (id INTEGER PRIMARY KEY,"
    " parent_id INTEGER NOT NULL REFERENCES parent(id) ON DELETE CASCADE);"
    "INSERT INTO parent (id, label) VALUES (1, 'a'), (2, 'b');"
    "INSERT INTO child (id, parent_id) VALUES (10, 1), (11, 2);";

TEST_F(MigrationRunnerTest, RebuildKeepsChildRowsOfTheRebuiltTable) {
  const MigrationEntry entries[] = {
      {1, "parent_and_child", kParentAndChild},
      {2, "rebuild_parent",
       "CREATE TABLE parent_new (id INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT NOT NULL);"
       "INSERT INTO parent_new (id, label) SELECT id, label FROM parent;"
       "DROP TABLE parent;"
       "ALTER TABLE parent_new RENAME TO parent;",
       nullptr, true},
  };
  Connection db = open();
  migrate(db, entries);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM child"), 2);
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);
  // The child's reference now points at the rebuilt table and is enforced.
  EXPECT_FALSE(db.exec("INSERT INTO child (id, parent_id) VALUES (12, 99)"));
  exec(db, "DELETE FROM parent WHERE id = 1");
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM child"), 1);
}

TEST_F(MigrationRunnerTest, RebuildThatBreaksAReferenceIsRolledBack) {
  const MigrationEntry entries[] = {
      {1, "parent_and_child", kParentAndChild},
      {2, "lossy_rebuild",
       "CREATE TABLE parent_new (id INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT);"
       "INSERT INTO parent_new (id, label) SELECT id, label FROM parent WHERE id = 1;"
       "DROP TABLE parent;"
       "ALTER TABLE parent_new RENAME TO parent;",
       nullptr, true},
  };
  Connection db = open();
  auto applied = run_pending(db, entries);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind(), MigrationError::Kind::Failed);
  EXPECT_EQ(applied.error().version(), 2u);
  EXPECT_NE(applied.error().display().find("foreign key check failed"), std::string::npos)
      << applied.error().display();
  EXPECT_TRUE(db.is_autocommit());
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM parent"), 2);
  EXPECT_EQ(scalar(db, "SELECT MAX(version) FROM migrations"), 1);
}

TEST_F(MigrationRunnerTest, RebuildIsNotBlamedForDanglingReferencesThatWereThereBefore) {
  const MigrationEntry entries[] = {
      {1, "parent_and_child", kParentAndChild},
      {2, "rebuild_parent",
       "CREATE TABLE parent_new (id INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT);"
       "INSERT INTO parent_new (id, label) SELECT id, label FROM parent;"
       "DROP TABLE parent;"
       "ALTER TABLE parent_new RENAME TO parent;",
       nullptr, true},
  };
  Connection db = open();
  migrate(db, std::span(entries).first(1));
  exec(db,
       "PRAGMA foreign_keys = OFF; INSERT INTO child (id, parent_id) VALUES (20, 404);"
       " PRAGMA foreign_keys = ON;");
  EXPECT_EQ(migrate(db, entries), std::vector<std::string>{"2_rebuild_parent (v2)"});
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM child"), 3);
}

TEST_F(MigrationRunnerTest, FailedRebuildBatchStillRestoresForeignKeys) {
  const MigrationEntry entries[] = {
      {1, "broken_rebuild", "CREATE TABLE t (x INTEGER); SELECT * FROM nowhere;", nullptr, true},
  };
  Connection db = open();
  ASSERT_FALSE(run_pending(db, entries));
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);
  EXPECT_FALSE(table_exists(db, "t"));
}

// ---- entries 1 to 74 ----

class FirstRangeTest : public MigrationRunnerTest {
 protected:
  std::span<const MigrationEntry> all() { return migrations_001_to_074(); }
};

TEST_F(FirstRangeTest, NewDatabaseRunsAllButTheRepairsOfThisRange) {
  Connection db = open();
  expect_new_database_run(db, all(), {56, 59, 68, 69, 70, 71, 72, 73});
}

TEST_F(FirstRangeTest, ProjectAndProcessColumnsComeInTheirFinalOrder) {
  Connection db = open();
  migrate(db, all());
  EXPECT_EQ(columns_of(db, "projects"), (std::vector<std::string>{"id",
                                                                  "name",
                                                                  "path",
                                                                  "auto_start",
                                                                  "created_at",
                                                                  "yml_hash",
                                                                  "yml_needs_sync",
                                                                  "display_name",
                                                                  "editor",
                                                                  "notifications_enabled",
                                                                  "app_notifications_enabled",
                                                                  "position",
                                                                  "collapsed",
                                                                  "icon_color",
                                                                  "icon_initials",
                                                                  "section_order",
                                                                  "auto_trust_changes",
                                                                  "collapsed_section_kinds",
                                                                  "channel_notifications_enabled",
                                                                  "notification_level",
                                                                  "primary_project_id",
                                                                  "checkout_kind",
                                                                  "canonical_path",
                                                                  "icon_color_override_enabled",
                                                                  "icon_color_override",
                                                                  "icon_initials_override_enabled",
                                                                  "icon_initials_override",
                                                                  "project_metadata_json"}));
  EXPECT_EQ(columns_of(db, "processes"), (std::vector<std::string>{"id",
                                                                   "project_id",
                                                                   "name",
                                                                   "command",
                                                                   "working_dir",
                                                                   "auto_start",
                                                                   "auto_restart",
                                                                   "restart_when_changed",
                                                                   "env",
                                                                   "in_yml",
                                                                   "created_at",
                                                                   "trusted",
                                                                   "notifications_enabled",
                                                                   "position",
                                                                   "kind",
                                                                   "agent_tool_id",
                                                                   "skip_stop_confirm",
                                                                   "display_name",
                                                                   "osc_title_updates_enabled",
                                                                   "last_session_id",
                                                                   "notifications_muted",
                                                                   "notification_level",
                                                                   "parent_process_id",
                                                                   "lesser_used"}));
  EXPECT_EQ(columns_of(db, "command_trust_history"),
            (std::vector<std::string>{"id", "project_id", "process_name", "command", "working_dir",
                                      "auto_start", "auto_restart", "restart_when_changed", "env",
                                      "first_trusted_at", "last_trusted_at"}));
}

TEST_F(FirstRangeTest, RebuildOfProcessesKeepsIdsReferencesAndTheIdHighWaterMark) {
  Connection db = open();
  migrate(db, up_to(all(), 39));
  exec(db,
       "INSERT INTO projects (id, name, path) VALUES (1, 'p', '/p');"
       "INSERT INTO processes (id, project_id, name, command, kind) VALUES"
       " (5, 1, 'web', 'npm run dev', 'command'), (9, 1, 'shell', 'bash', 'terminal'),"
       " (12, 1, 'gone', 'true', 'command');"
       "DELETE FROM processes WHERE id = 12;"
       // A table of a later schema that references processes, with cascade.
       "CREATE TABLE process_notes (process_id INTEGER NOT NULL"
       " REFERENCES processes(id) ON DELETE CASCADE, note TEXT);"
       "INSERT INTO process_notes VALUES (5, 'keep me'), (9, 'me too');");

  migrate(db, up_to(all(), 40));

  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM process_notes"), 2);
  auto ids = db.query_scalar<std::string>("SELECT group_concat(id) FROM processes");
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, "5,9");
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);
  // Ids of deleted rows are not handed out again.
  exec(db, "INSERT INTO processes (project_id, name, command) VALUES (1, 'next', 'true')");
  EXPECT_EQ(scalar(db, "SELECT MAX(id) FROM processes"), 13);
  // Names are unique per project only among command processes.
  EXPECT_TRUE(
      db.exec("INSERT INTO processes (project_id, name, command, kind)"
              " VALUES (1, 'web', 'bash', 'terminal')"));
  EXPECT_FALSE(
      db.exec("INSERT INTO processes (project_id, name, command, kind)"
              " VALUES (1, 'web', 'other', 'command')"));
  EXPECT_EQ(scalar(db,
                   "SELECT dflt_value = '''command''' FROM pragma_table_info('processes')"
                   " WHERE name = 'kind'"),
            1);
}

TEST_F(FirstRangeTest, TrustHistoryBecomesVariantsWithTheirProcessBehaviour) {
  Connection db = open();
  migrate(db, up_to(all(), 42));
  exec(db,
       "INSERT INTO projects (id, name, path) VALUES (1, 'p', '/p');"
       "INSERT INTO processes (project_id, name, command, working_dir, auto_start, auto_restart,"
       " restart_when_changed, env, trusted, kind) VALUES"
       " (1, 'web', 'npm start', NULL, 1, 1, '[\"src/**\"]', NULL, 1, 'command'),"
       " (1, 'web2', 'npm start', NULL, 1, 1, '[\"src/**\"]', NULL, 1, 'command'),"
       " (1, 'api', 'cargo run', 'api', 0, 0, NULL, '{\"A\":\"1\"}', 1, 'command'),"
       " (1, 'lint', 'eslint', NULL, 1, 0, NULL, NULL, 0, 'command'),"
       " (1, 'sh', 'bash', NULL, 1, 0, NULL, NULL, 1, 'terminal');");

  migrate(db, all());

  auto rows = db.query_all(
      "SELECT process_name || '|' || command || '|' || working_dir || '|' || auto_start || '|'"
      " || auto_restart || '|' || restart_when_changed || '|' || env"
      " FROM command_trust_history ORDER BY command",
      [](const sqlite::Statement& row) { return row.column<std::string>(0); });
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(*rows, (std::vector<std::string>{"api|cargo run|api|0|0|[]|{\"A\":\"1\"}",
                                             "web|npm start||1|1|[\"src/**\"]|{}"}));
}

TEST_F(FirstRangeTest, ExistingRowsGetPositionsAndNotificationLevels) {
  Connection db = open();
  migrate(db, up_to(all(), 9));
  exec(db,
       "INSERT INTO projects (id, name, path, created_at, notifications_enabled,"
       " app_notifications_enabled) VALUES"
       " (1, 'old', '/a', '2024-01-01 00:00:00', 0, 0),"
       " (2, 'mid', '/b', '2024-02-01 00:00:00', 1, 0),"
       " (3, 'new', '/c', '2024-03-01 00:00:00', 1, 1);"
       "INSERT INTO processes (id, project_id, name, command, notifications_enabled) VALUES"
       " (1, 1, 'zeta', 'z', 1), (2, 1, 'alpha', 'a', 0), (3, 2, 'beta', 'b', 1);");
  migrate(db, up_to(all(), 50));
  exec(db, "UPDATE processes SET notifications_muted = 1 WHERE id = 3");
  migrate(db, all());

  auto projects = db.query_scalar<std::string>(
      "SELECT group_concat(name || ':' || position || ':' || notification_level, ' ')"
      " FROM (SELECT * FROM projects ORDER BY id)");
  ASSERT_TRUE(projects);
  EXPECT_EQ(*projects, "old:2000:none mid:1000:important new:0:all");
  auto processes = db.query_scalar<std::string>(
      "SELECT group_concat(name || ':' || position || ':' || notification_level, ' ')"
      " FROM (SELECT * FROM processes ORDER BY id)");
  ASSERT_TRUE(processes);
  EXPECT_EQ(*processes, "zeta:1000:all alpha:0:important beta:0:none");
}

TEST_F(FirstRangeTest, VerbatimProjectPathsLoseTheirPrefixUnlessThatCollides) {
  struct Case {
    const char* stored;
    const char* expected;
  };
  const Case cases[] = {
      {R"(\\?\C:\work\app)", R"(C:\work\app)"},
      {R"(\\?\d:/src)", R"(d:/src)"},
      {R"(\\?\UNC\server\share\app)", R"(\\server\share\app)"},
      {R"(\\?\C:\taken)", R"(\\?\C:\taken)"},  // C:\taken is another project's path
      {R"(\\?\C:)", R"(\\?\C:)"},              // no separator after the drive
      {R"(\\?\1:\x)", R"(\\?\1:\x)"},          // not a drive letter
      {R"(\\?\unc\server\share)", R"(\\?\unc\server\share)"},
      {R"(C:\taken)", R"(C:\taken)"},
      {R"(/home/me/app)", R"(/home/me/app)"},
  };
  Connection db = open();
  migrate(db, up_to(all(), 73));
  for (const Case& c : cases) {
    ASSERT_TRUE(db.execute("INSERT INTO projects (name, path, canonical_path) VALUES ('p', ?1, ?1)",
                           c.stored));
  }
  migrate(db, all());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    auto path = db.query_optional<std::string>(
        "SELECT path FROM projects WHERE path = ?1 OR path = ?2 ORDER BY path = ?2 DESC LIMIT 1",
        c.stored, c.expected);
    ASSERT_TRUE(path && path->has_value());
    EXPECT_EQ(**path, c.expected);
  }
  // Canonical paths are not unique, so the colliding one is shortened too.
  EXPECT_EQ(scalar(db, R"(SELECT COUNT(*) FROM projects WHERE canonical_path = 'C:\taken')"), 2);
}

// ---- the ordinary process deletion repair ----

const MigrationEntry* entry_93() {
  for (const MigrationEntry& e : main_database_migrations()) {
    if (e.version == 93) return &e;
  }
  return nullptr;
}

// The intents table as an earlier build created it: no `remove_from_yml`.
constexpr std::string_view kIncompleteIntents =
    "CREATE TABLE migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL,"
    " applied_at TEXT NOT NULL DEFAULT (datetime('now')));"
    "INSERT INTO migrations (version, name) VALUES (93, 'ordinary_process_deletion_intents');"
    "CREATE TABLE ordinary_process_deletion_intents ("
    " process_id INTEGER PRIMARY KEY CHECK (process_id > 0),"
    " project_id INTEGER NOT NULL CHECK (project_id > 0),"
    " project_path TEXT NOT NULL,"
    " process_name TEXT NOT NULL CHECK (process_name <> ''),"
    " process_kind TEXT NOT NULL CHECK (process_kind <> ''),"
    " in_yml INTEGER NOT NULL CHECK (in_yml IN (0, 1)),"
    " yml_removed INTEGER NOT NULL DEFAULT 0 CHECK (yml_removed IN (0, 1)),"
    " runtime_cleanup_completed INTEGER NOT NULL DEFAULT 0,"
    " actor_cleanup_completed INTEGER NOT NULL DEFAULT 0,"
    " process_row_deleted INTEGER NOT NULL DEFAULT 0,"
    " created_at TEXT NOT NULL DEFAULT (datetime('now')),"
    " updated_at TEXT NOT NULL DEFAULT (datetime('now')));"
    "INSERT INTO ordinary_process_deletion_intents"
    " (process_id, project_id, project_path, process_name, process_kind, in_yml, yml_removed)"
    " VALUES (1, 1, '/p', 'web', 'command', 1, 0), (2, 1, '/p', 'api', 'command', 1, 1);";

TEST_F(MigrationRunnerTest, RecordedVersion93WithoutRemoveFromYmlIsRepairedFirst) {
  const MigrationEntry* real_93 = entry_93();
  ASSERT_NE(real_93, nullptr);
  const MigrationEntry entries[] = {
      *real_93, {130, "after_repair", "CREATE TABLE after_repair (x INTEGER);"}};
  Connection db = open();
  exec(db, kIncompleteIntents);

  testing::internal::CaptureStderr();
  auto applied = run_pending(db, entries);
  std::string out = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(applied) << applied.error().display();

  EXPECT_EQ(*applied, std::vector<std::string>{"130_after_repair (v130)"});
  EXPECT_TRUE(out.starts_with(
      "[Migrations] Repairing recorded migration 93: ordinary_process_deletion_intents\n"))
      << out;
  EXPECT_TRUE(ordinary_deletion_schema_complete(db));
  EXPECT_EQ(columns_of(db, "ordinary_process_deletion_intents").back(), "remove_from_yml");
  auto filled = db.query_scalar<std::string>(
      "SELECT group_concat(process_id || ':' || remove_from_yml, ',') FROM "
      "(SELECT * FROM ordinary_process_deletion_intents ORDER BY process_id)");
  ASSERT_TRUE(filled);
  EXPECT_EQ(*filled, "1:1,2:0");
  // The repaired table refuses an intent with neither pending nor completed clean-up.
  EXPECT_FALSE(
      db.exec("INSERT INTO ordinary_process_deletion_intents (process_id, project_id, project_path,"
              " process_name, process_kind, in_yml, remove_from_yml, yml_removed)"
              " VALUES (3, 1, '/p', 'x', 'command', 0, 0, 0)"));
}

TEST_F(MigrationRunnerTest, RepairWithoutARegisteredVersion93FailsAsNotRegistered) {
  const MigrationEntry entries[] = {{130, "later", "CREATE TABLE later (x INTEGER);"}};
  Connection db = open();
  exec(db, kIncompleteIntents);
  auto applied = run_pending(db, entries);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().display(),
            "Migration 93 (ordinary_process_deletion_intents) is not registered");
  EXPECT_FALSE(table_exists(db, "later"));
}

// ---- schema checks ----

TEST_F(MigrationRunnerTest, DefaultWorkspaceSettingCountsOnlyInCanonicalForm) {
  Connection db = open();
  migrate(db, main_database_migrations());
  auto id = db.query_scalar<int64_t>("SELECT id FROM workspaces ORDER BY position, id LIMIT 1");
  ASSERT_TRUE(id);
  struct Case {
    std::string value;
    bool valid;
  };
  const Case cases[] = {
      {std::to_string(*id), true},
      {"0" + std::to_string(*id), false},
      {" " + std::to_string(*id), false},
      {std::to_string(*id) + " ", false},
      {"+" + std::to_string(*id), false},
      {"999999", false},
      {"", false},
      {"99999999999999999999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(
        db.execute("UPDATE settings SET value = ?1 WHERE key = 'default_workspace_id'", c.value));
    EXPECT_EQ(default_workspace_setting_valid(db), c.valid);
  }
  exec(db, "DELETE FROM settings WHERE key = 'default_workspace_id'");
  EXPECT_FALSE(default_workspace_setting_valid(db));
}

TEST_F(MigrationRunnerTest, SchemaChecksTakeNamesAsValuesNotSql) {
  Connection db = open();
  migrate(db, migrations_001_to_074());
  EXPECT_TRUE(column_exists(db, "projects", "path"));
  EXPECT_FALSE(column_exists(db, "projects", "nope"));
  EXPECT_FALSE(column_exists(db, "projects') WHERE 1 --", "path"));
  EXPECT_FALSE(column_exists(db, "projects\"", "path"));
  EXPECT_TRUE(table_exists(db, "projects"));
  EXPECT_FALSE(table_exists(db, "idx_projects_path"));
  EXPECT_TRUE(index_exists(db, "idx_projects_path"));
  EXPECT_FALSE(trigger_exists(db, "idx_projects_path"));
  // Without a workspaces table the query fails, which answers false.
  EXPECT_FALSE(projects_reference_existing_workspaces(db));
}

}  // namespace
}  // namespace plax
