#include "database/agent_channels_store.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "agent_channels/agent_channels_fixture.hpp"
#include "database/agent_channels_state.hpp"
#include "support/temp_dir.hpp"

namespace plax::agent_channels {
namespace {

using test::AgentChannelsFixture;

constexpr std::string_view kQuarantined =
    "Agent channels unavailable: connection quarantined after unresolved transaction";

TEST(AgentChannelsStateTest, SlotsReportNotInitializedThenTheFailureThenTheStore) {
  plax::test::TempDir dir;
  AgentChannelsState state;
  auto before = agent_channels_store(state);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), "Agent channels are not initialized");
  EXPECT_EQ(AgentChannelsError::unavailable(before.error()).display(),
            "Agent channels unavailable: Agent channels are not initialized");

  // A folder in place of the file cannot be opened.
  const auto blocked = dir / "blocked.db";
  std::filesystem::create_directory(blocked);
  auto failed = init_agent_channels_db(state, blocked);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  auto after_failure = agent_channels_store(state);
  ASSERT_FALSE(after_failure);
  EXPECT_EQ(after_failure.error(), failed.error());
  EXPECT_EQ(*state.slots().lock_ignoring_poison()->database_path, blocked);

  const auto good = agent_channels_file(dir.path());
  ASSERT_TRUE(init_agent_channels_db(state, good));
  EXPECT_TRUE(agent_channels_store(state));
  auto slots = state.slots().lock_ignoring_poison();
  EXPECT_FALSE(slots->init_error);
  EXPECT_EQ(*slots->database_path, good);
}

TEST(AgentChannelsStateTest, PathSlotIsFilledOnceFromTheDataFolder) {
  AgentChannelsState state;
  EXPECT_EQ(agent_channels_db_path(state, "/data/one"), "/data/one/agent-channels.db");
  EXPECT_EQ(agent_channels_db_path(state, "/data/two"), "/data/one/agent-channels.db");
}

TEST(AgentChannelsStateTest, PreReleaseFileIsRefusedWithItsText) {
  plax::test::TempDir dir;
  const auto path = agent_channels_file(dir.path());
  {
    auto connection = sqlite::Connection::open(path.native());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->exec(
        "CREATE TABLE migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
        "applied_at TEXT NOT NULL DEFAULT 'x');"
        "INSERT INTO migrations (version, name) VALUES (29, 'sync_identity');"));
  }
  AgentChannelsState state;
  auto failed = init_agent_channels_db(state, path);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "this database was created by a pre-release sync build; delete its app-data "
            "directory");
}

using AgentChannelsStoreTest = AgentChannelsFixture;

TEST_F(AgentChannelsStoreTest, ConnectionSettingsAreApplied) {
  EXPECT_EQ(text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar("PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(scalar("PRAGMA wal_autocheckpoint"), 1000);
}

TEST_F(AgentChannelsStoreTest, WriteFrameCommitsOnSuccessAndRollsBackOnError) {
  auto committed =
      with_agent_write_transaction(store(), [](sqlite::Connection& c) -> AgentResult<int> {
        if (auto ran = agent_exec(c, "INSERT INTO agents (id, name) VALUES ('kept', 'K')"); !ran) {
          return std::unexpected(ran.error());
        }
        return 7;
      });
  ASSERT_TRUE(committed);
  EXPECT_EQ(*committed, 7);

  auto failed =
      with_agent_write_transaction(store(), [](sqlite::Connection& c) -> AgentResult<int> {
        (void)agent_exec(c, "INSERT INTO agents (id, name) VALUES ('dropped', 'D')");
        return std::unexpected(AgentChannelsError::invalid_input("no"));
      });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "no");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM agents"), 1);
}

TEST_F(AgentChannelsStoreTest, FailingCommitReportsItsErrorAndLeavesNoTransaction) {
  exec(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE child (parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
  auto failed =
      with_agent_write_transaction(store(), [](sqlite::Connection& c) -> AgentResult<void> {
        return agent_exec(c, "INSERT INTO child VALUES (42)");
      });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AgentChannelsError::Kind::Sql);
  EXPECT_EQ(failed.error().display(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM child"), 0);
}

TEST_F(AgentChannelsStoreTest, BodyLeavingATransactionOpenQuarantinesForGood) {
  auto left_open = with_agent_connection(store(), [](sqlite::Connection& c) -> AgentResult<int> {
    if (auto begun = agent_exec(c, "BEGIN"); !begun) return std::unexpected(begun.error());
    return 1;
  });
  ASSERT_FALSE(left_open);
  EXPECT_EQ(left_open.error().kind(), AgentChannelsError::Kind::ConnectionQuarantined);
  EXPECT_EQ(left_open.error().display(), kQuarantined);

  bool ran = false;
  auto later = with_agent_connection(store(), [&](sqlite::Connection&) -> AgentResult<void> {
    ran = true;
    return {};
  });
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().display(), kQuarantined);
  EXPECT_FALSE(ran);
  auto held = lock_agent_connection(store());
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().kind(), AgentChannelsError::Kind::ConnectionQuarantined);
  // The store stays published.
  EXPECT_TRUE(agent_channels_store(state_));
}

TEST_F(AgentChannelsStoreTest, ExceptionInsideABodyRollsBackReleasesTheLockAndPropagates) {
  EXPECT_THROW((void)with_agent_write_transaction(
                   store(),
                   [](sqlite::Connection& c) -> AgentResult<void> {
                     (void)agent_exec(c, "INSERT INTO agents (id, name) VALUES ('thrown', 'T')");
                     throw std::runtime_error("body failed");
                   }),
               std::runtime_error);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM agents"), 0);
}

TEST_F(AgentChannelsStoreTest, NestedStoreCallOnOneThreadFailsInsteadOfDeadlocking) {
  auto outer = with_agent_write_transaction(store(), [&](sqlite::Connection&) -> AgentResult<void> {
    auto inner =
        with_agent_connection(store(), [](sqlite::Connection&) -> AgentResult<void> { return {}; });
    EXPECT_FALSE(inner);
    if (!inner) {
      EXPECT_EQ(inner.error().kind(), AgentChannelsError::Kind::Internal);
      EXPECT_TRUE(inner.error().display().starts_with("Agent channels internal error: "));
    }
    return {};
  });
  EXPECT_TRUE(outer);
  // Once the outer frame has ended the store can be taken again.
  EXPECT_EQ(scalar("SELECT 1"), 1);
}

TEST_F(AgentChannelsStoreTest, DeletedProjectTriggerBecomesNotFound) {
  exec("INSERT INTO deleted_project_tombstones (project_id) VALUES (9)");
  auto refused =
      with_agent_write_transaction(store(), [](sqlite::Connection& c) -> AgentResult<void> {
        return agent_exec(c, "INSERT INTO todos (project_id, title) VALUES (9, 't')");
      });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AgentChannelsError::Kind::NotFound);
  EXPECT_EQ(refused.error().display(), "Project has been permanently deleted");
}

TEST_F(AgentChannelsStoreTest, WriteTimingsGoToTheThreadsActiveRecordOnly) {
  AgentChannelsTodoWriteDiagnostics record;
  {
    TodoWriteTimingScope scope(record, true);
    ASSERT_TRUE(with_agent_write_transaction(
        store(), [](sqlite::Connection&) -> AgentResult<void> { return {}; }));
  }
  EXPECT_GT(record.mutex_hold.count(), 0);
  const auto hold = record.mutex_hold;
  ASSERT_TRUE(with_agent_write_transaction(
      store(), [](sqlite::Connection&) -> AgentResult<void> { return {}; }));
  EXPECT_EQ(record.mutex_hold, hold);
}

TEST(AgentChannelsErrorTest, DisplayAndDebugTexts) {
  EXPECT_EQ(AgentChannelsError::scratchpad_revision_mismatch(3, 4, 5).display(),
            "scratchpad 3 revision mismatch: expected 4, current 5");
  EXPECT_EQ(AgentChannelsError::scratchpad_revision_mismatch(3, 4, 5).debug(),
            "ScratchpadRevisionMismatch { scratchpad_id: 3, expected_revision: 4, "
            "current_revision: 5 }");
  EXPECT_EQ(AgentChannelsError::scratchpad_already_exists(3, 2).display(),
            "scratchpad 3 already exists at revision 2");
  EXPECT_EQ(AgentChannelsError::internal("x").display(), "Agent channels internal error: x");
  EXPECT_EQ(AgentChannelsError::json("bad", 2, 5).display(), "bad at line 2 column 5");
  EXPECT_EQ(map_agent_channels_sql_error(
                {SQLITE_CONSTRAINT_TRIGGER, "stop: agent_channels_project_deleted here"})
                .display(),
            "Project has been permanently deleted");
  EXPECT_EQ(map_agent_channels_sql_error({SQLITE_BUSY, "database is locked"}).kind(),
            AgentChannelsError::Kind::Sql);
}

}  // namespace
}  // namespace plax::agent_channels
