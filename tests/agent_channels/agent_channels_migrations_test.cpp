#include "database/agent_channels_migrations.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "database/agent_channels_state.hpp"
#include "support/sqlite_checks.hpp"
#include "support/temp_dir.hpp"

namespace plax::agent_channels {
namespace {

using sqlite::Connection;
using test::exec;
using test::scalar;
using test::schema_of;
using test::strings;

std::span<const AgentChannelsMigration> up_to(uint32_t last) {
  return agent_channels_migrations().first(last);
}

void migrate(Connection& db, std::span<const AgentChannelsMigration> entries) {
  auto ran = run_agent_channels_migrations(db, entries);
  ASSERT_TRUE(ran) << ran.error().display();
}

class AgentChannelsMigrationsTest : public ::testing::Test {
 protected:
  Connection open(const std::string& name) {
    auto connection = open_agent_channels_connection(dir_ / name);
    EXPECT_TRUE(connection) << connection.error().display();
    return connection ? std::move(*connection) : Connection();
  }
  plax::test::TempDir dir_;
};

const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST_F(AgentChannelsMigrationsTest, NewFileGetsEveryMigrationAndTheFinalTables) {
  Connection db = open("new.db");
  migrate(db, agent_channels_migrations());
  const std::vector<std::string> names =
      strings(db, "SELECT name FROM migrations ORDER BY version");
  const std::vector<std::string> expected_names = {"initial",
                                                   "project_scope",
                                                   "message_recipient",
                                                   "shared_state_and_locks",
                                                   "timers",
                                                   "file_watches",
                                                   "output_watches",
                                                   "repeat_timers",
                                                   "drop_legacy_process_owned_durables",
                                                   "topics_inbox",
                                                   "drop_channels",
                                                   "scratchpad",
                                                   "scratchpad_archived",
                                                   "todos",
                                                   "drop_removed_durables",
                                                   "todo_blockers",
                                                   "scratchpad_entry",
                                                   "timer_pause_resume",
                                                   "todo_completed_at",
                                                   "record_tags",
                                                   "todo_status",
                                                   "todo_drop_legacy_completed",
                                                   "todo_in_progress_status",
                                                   "todo_comment_updates",
                                                   "todo_external_id",
                                                   "deleted_project_tombstones",
                                                   "timer_delivery_outbox",
                                                   "timers_pending_id_index",
                                                   "database_identity",
                                                   "project_sync"};
  EXPECT_EQ(names, expected_names);
  EXPECT_EQ(strings(db,
                    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                    "'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"agents", "database_identity", "deleted_project_tombstones",
                                      "lock_leases", "migrations", "scratchpad", "scratchpad_entry",
                                      "shared_kv", "sync_outbox", "sync_project_state",
                                      "sync_tombstones", "timer_delivery_outbox", "timers",
                                      "todo_blockers", "todo_comments", "todos"}));
  EXPECT_EQ(strings(db, "SELECT name FROM pragma_table_info('todos') ORDER BY cid"),
            (std::vector<std::string>{"id", "project_id", "title", "body", "priority", "status",
                                      "locked_by", "tags", "created_at", "completed_at",
                                      "updated_at", "external_id", "sync_id", "sync_gen",
                                      "synced_gen", "sync_revision"}));
  EXPECT_EQ(strings(db, "SELECT name FROM pragma_table_info('timers') ORDER BY cid"),
            (std::vector<std::string>{"id", "project_id", "owner_actor_id", "body", "metadata",
                                      "created_at", "due_at", "cancelled_at", "fired_at",
                                      "repeat_every_ms", "fire_count", "last_fired_at", "paused_at",
                                      "paused_remaining_ms"}));
  EXPECT_EQ(scalar(db,
                   "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                   "'trg_%_reject_deleted_project_%'"),
            12);
  ASSERT_EQ(scalar(db, "SELECT COUNT(*) FROM database_identity"), 1);
  const auto ids = strings(db,
                           "SELECT database_id FROM database_identity UNION ALL "
                           "SELECT clone_detection_token FROM database_identity");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  for (const auto& id : ids) EXPECT_TRUE(std::regex_match(id, kUuid)) << id;
  EXPECT_EQ(scalar(db, "SELECT generation FROM database_identity"), 1);

  // A current file runs nothing more.
  const auto before = schema_of(db);
  migrate(db, agent_channels_migrations());
  EXPECT_EQ(schema_of(db), before);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM migrations"), 30);
}

TEST_F(AgentChannelsMigrationsTest, FileAtEveryEarlierVersionMigratesToTheSameSchemaAsANewOne) {
  Connection fresh = open("fresh.db");
  migrate(fresh, agent_channels_migrations());
  const auto expected = schema_of(fresh);
  ASSERT_FALSE(expected.empty());
  for (uint32_t last = 1; last < 30; ++last) {
    SCOPED_TRACE(last);
    Connection old = open(fmt::format("old-{}.db", last));
    migrate(old, up_to(last));
    ASSERT_EQ(scalar(old, "SELECT MAX(version) FROM migrations"), last);
    migrate(old, agent_channels_migrations());
    EXPECT_EQ(schema_of(old), expected);
    EXPECT_EQ(scalar(old, "SELECT COUNT(*) FROM migrations"), 30);
  }
}

TEST_F(AgentChannelsMigrationsTest, ChannelMessagesGetProjectAndTopicThenUpgradeToTheEnd) {
  Connection db = open("v9.db");
  migrate(db, up_to(9));
  exec(db,
       "INSERT INTO agents (id, name) VALUES ('a', 'A'), ('plax.system', 'S');"
       "INSERT INTO channels (id, label, creator_agent_id, project_id) "
       "VALUES ('team:build', 'Build', 'a', 5);"
       "INSERT INTO messages (channel_id, sender_id, body) VALUES ('team:build', 'a', 'hi');"
       "INSERT INTO messages (channel_id, sender_id, body, metadata) "
       "VALUES ('team:build', 'plax.system', 'x', '{\"kind\":\"joined\"}');");
  migrate(db, up_to(10));
  EXPECT_EQ(strings(db, "SELECT project_id || ' ' || topic FROM messages ORDER BY id"),
            (std::vector<std::string>{"5 build", "5 system.joined"}));
  migrate(db, agent_channels_migrations());
  EXPECT_EQ(scalar(db, "SELECT MAX(version) FROM migrations"), 30);
}

TEST_F(AgentChannelsMigrationsTest, OldTodoStatusCheckIsRebuiltKeepingIdsCommentsAndCounter) {
  Connection db = open("v22.db");
  migrate(db, up_to(22));
  // A todos table as an older build left it: its status check lacks 'in_progress' and
  // 'backlog' but allows a word that is no longer a status.
  exec(db,
       "PRAGMA foreign_keys = OFF;"
       "DROP TABLE todos;"
       "CREATE TABLE todos (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, "
       "title TEXT NOT NULL, body TEXT NOT NULL DEFAULT '', priority TEXT NOT NULL DEFAULT "
       "'medium', status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'completed', "
       "'archived')), locked_by TEXT, tags TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT NULL "
       "DEFAULT 'c', completed_at TEXT, updated_at TEXT NOT NULL DEFAULT 'u');"
       "PRAGMA foreign_keys = ON;"
       "INSERT INTO todos (id, project_id, title, status) VALUES (3, 1, 'three', 'open'), "
       "(7, 1, 'seven', 'archived');"
       "UPDATE sqlite_sequence SET seq = 9 WHERE name = 'todos';"
       "INSERT INTO todo_comments (id, todo_id, author, body) VALUES (11, 7, 'a', 'note');"
       "INSERT INTO todo_blockers (todo_id, blocker_id) VALUES (7, 3);");
  migrate(db, agent_channels_migrations());
  EXPECT_EQ(strings(db, "SELECT id || ' ' || status FROM todos ORDER BY id"),
            (std::vector<std::string>{"3 open", "7 open"}));
  EXPECT_EQ(scalar(db, "SELECT id FROM todo_comments WHERE todo_id = 7"), 11);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM todo_blockers WHERE todo_id = 7 AND blocker_id = 3"),
            1);
  EXPECT_EQ(scalar(db, "SELECT seq FROM sqlite_sequence WHERE name = 'todos'"), 9);
  exec(db, "INSERT INTO todos (project_id, title, status) VALUES (1, 'new', 'in_progress')");
  EXPECT_EQ(scalar(db, "SELECT MAX(id) FROM todos"), 10);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM temp.sqlite_master"), 0);
  // Every todo, comment and scratchpad that existed got a sync id of the UUID shape.
  for (const auto& id : strings(db,
                                "SELECT sync_id FROM todos WHERE id IN (3, 7) UNION ALL "
                                "SELECT sync_id FROM todo_comments")) {
    EXPECT_TRUE(std::regex_match(id, kUuid)) << id;
  }
}

TEST_F(AgentChannelsMigrationsTest, ScratchpadsAreCopiedOnceIntoEntries) {
  Connection db = open("v16.db");
  migrate(db, up_to(16));
  exec(db, "INSERT INTO scratchpad (project_id, name, content, archived) VALUES (2, 'n', 'c', 1)");
  migrate(db, up_to(17));
  EXPECT_EQ(strings(db, "SELECT name || content || archived || tags FROM scratchpad_entry"),
            (std::vector<std::string>{"nc1[]"}));
  exec(db, "INSERT INTO scratchpad (project_id, name) VALUES (2, 'm')");
  // Running the copy again on a non-empty table copies nothing.
  exec(db, std::string(agent_channels_migrations()[16].sql.substr(
               agent_channels_migrations()[16].sql.find("INSERT INTO"))));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM scratchpad_entry"), 1);
}

TEST_F(AgentChannelsMigrationsTest, FailureInsideAMigrationLeavesTheEarlierVersionsApplied) {
  std::vector<AgentChannelsMigration> entries(agent_channels_migrations().begin(),
                                              agent_channels_migrations().begin() + 26);
  entries.push_back({27, "timer_delivery_outbox",
                     "CREATE TABLE half (a INTEGER); INSERT INTO half VALUES (1, 2)"});
  Connection db = open("failing.db");
  auto ran = run_agent_channels_migrations(db, entries);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().kind(), AgentChannelsMigrationError::Kind::Sql);
  EXPECT_EQ(ran.error().display(), "table half has 1 columns but 2 values were supplied");
  EXPECT_EQ(scalar(db, "SELECT MAX(version) FROM migrations"), 26);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'half'"), 0);
  EXPECT_TRUE(db.is_autocommit());
  // The next open resumes from version 27.
  migrate(db, agent_channels_migrations());
  EXPECT_EQ(scalar(db, "SELECT MAX(version) FROM migrations"), 30);
}

TEST_F(AgentChannelsMigrationsTest, PreReleaseNumberingIsRefusedAndLeftUntouched) {
  struct Case {
    uint32_t version;
    const char* name;
    bool refused;
  };
  const Case cases[] = {
      {28, "sync_engine", true},
      {29, "sync_identity", true},
      {31, "anything", true},
      {47, "anything", true},
      {30, "project_sync_v2", true},
      {28, "timers_pending_id_index", false},
      {29, "database_identity", false},
      {30, "project_sync", false},
      {48, "from_a_later_build", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.version, c.name));
    Connection db = open(fmt::format("{}-{}.db", c.version, c.name));
    exec(db,
         "CREATE TABLE migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
         "applied_at TEXT NOT NULL DEFAULT 'x')");
    ASSERT_TRUE(db.execute("INSERT INTO migrations (version, name) VALUES (?1, ?2)", c.version,
                           std::string_view(c.name)));
    auto ran = run_agent_channels_migrations(db);
    if (c.refused) {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error().kind(), AgentChannelsMigrationError::Kind::PreReleaseProjectSync);
      EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM migrations"), 1);
    } else {
      // Nothing below the recorded version runs.
      EXPECT_TRUE(ran) << ran.error().display();
      EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'agents'"), 0);
    }
  }
}

TEST_F(AgentChannelsMigrationsTest, UnreadableVersionStartsFromOneAndFailsOnTheRecordedRow) {
  // A version that does not fit 32 bits reads as 0: migration 1 runs again and fails on
  // its own recorded row, and the open fails.
  Connection other = open("huge-version.db");
  exec(other,
       "CREATE TABLE migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
       "applied_at TEXT NOT NULL DEFAULT 'x');"
       "INSERT INTO migrations (version, name) VALUES (1, 'initial'), (5000000000, 'huge');");
  auto refused = run_agent_channels_migrations(other);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("UNIQUE constraint failed: migrations.version"),
            std::string::npos)
      << refused.error().display();
  EXPECT_EQ(scalar(other, "SELECT COUNT(*) FROM migrations"), 2);
}

TEST_F(AgentChannelsMigrationsTest, FailedVersionReadStopsTheRunBeforeAnyStep) {
  // An authorizer refusing MAX() (only the version read uses it) stands in for a locked or
  // damaged file: the run must report it, not take the file for a new one and start again.
  Connection db = open("locked.db");
  migrate(db, up_to(3));
  const std::vector<std::string> before = schema_of(db);
  auto deny_max = [](void*, int action, const char*, const char* function, const char*,
                     const char*) {
    return action == SQLITE_FUNCTION && std::string_view(function) == "max" ? SQLITE_DENY
                                                                            : SQLITE_OK;
  };
  ASSERT_EQ(sqlite3_set_authorizer(db.raw(), deny_max, nullptr), SQLITE_OK);
  auto refused = run_agent_channels_migrations(db);
  ASSERT_EQ(sqlite3_set_authorizer(db.raw(), nullptr, nullptr), SQLITE_OK);

  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("not authorized to use function"), std::string::npos)
      << refused.error().display();
  EXPECT_EQ(schema_of(db), before);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM migrations"), 3);
  EXPECT_TRUE(db.is_autocommit());
}

}  // namespace
}  // namespace plax::agent_channels
