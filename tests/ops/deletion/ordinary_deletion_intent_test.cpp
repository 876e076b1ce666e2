#include "ops/deletion/ordinary_deletion_intent.hpp"

#include "ops/deletion/ordinary_deletion_op.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_database.hpp"

namespace plax {
namespace {

// Process 7 of project 1 is being deleted. Tracking rows: 1 registered for it; 2 its live
// OS process 700 (registered without a process id); 3 another member of group 700; 4 an
// unrelated process.
class OrdinaryDeletionIntentTest : public testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/p/one');"
        "INSERT INTO processes (id, project_id, name, command, kind, in_yml) "
        "  VALUES (7, 1, 'web', 'npm start', 'command', 1), (8, 1, 'db', 'pg', 'command', 0);"
        "INSERT INTO spawned_processes (id, pid, pgid, project_path, process_name, command, "
        "  process_id) VALUES "
        "  (1, 650, 650, '/p/one', 'web', 'npm start', 7),"
        "  (2, 700, 700, '/p/one', 'web', 'npm start', NULL),"
        "  (3, 701, 700, '/p/one', 'web', 'node', NULL),"
        "  (4, 900, 900, '/p/one', 'db', 'pg', 8);");
  }

  // Deleting "web" with two affected actors; "mcp-a" waits on processes 3 and 8, "mcp-b" on 9.
  DbResult<OrdinaryProcessDeletionIntent> record(bool remove_from_yml, std::optional<uint32_t> pid,
                                                 std::optional<uint32_t> pgid) {
    const std::vector<std::string> actors{"mcp-b", "mcp-a"};
    const std::vector<ActorBlocker> blockers{{"mcp-b", 9}, {"mcp-a", 8}, {"mcp-a", 3}};
    return with_process_database_transaction(
        db.handle(), sqlite::TransactionKind::Immediate, [&](sqlite::Connection& connection) {
          return record_ordinary_process_deletion(connection, 7, remove_from_yml, actors, blockers,
                                                  pid, pgid);
        });
  }

  test::TestDatabase db;
};

TEST_F(OrdinaryDeletionIntentTest, AnIntentIsStoredAndReadBackWithItsSnapshotsInOrder) {
  auto recorded = record(true, 700, 700);
  ASSERT_TRUE(recorded) << recorded.error().display();
  OrdinaryProcessDeletionIntent expected;
  expected.process_id = 7;
  expected.project_id = 1;
  expected.project_path = "/p/one";
  expected.process_name = "web";
  expected.process_kind = "command";
  expected.in_yml = true;
  expected.remove_from_yml = true;
  expected.spawned_process_ids = {1, 2, 3};
  expected.actor_ids = {"mcp-a", "mcp-b"};
  expected.actor_blockers = {{"mcp-a", 3}, {"mcp-a", 8}, {"mcp-b", 9}};
  EXPECT_EQ(*recorded, expected);

  auto fetched = fetch_ordinary_deletion_intent(db.handle(), 7);
  ASSERT_TRUE(fetched && *fetched);
  EXPECT_EQ(**fetched, expected);
  auto required = require_ordinary_deletion_intent(db.handle(), 7);
  ASSERT_TRUE(required);
  EXPECT_EQ(*required, expected);
}

TEST_F(OrdinaryDeletionIntentTest, AnIntentThatKeepsTheYamlEntryHasItsYamlStepDone) {
  auto recorded = record(false, std::nullopt, std::nullopt);
  ASSERT_TRUE(recorded) << recorded.error().display();
  EXPECT_FALSE(recorded->remove_from_yml);
  EXPECT_TRUE(recorded->yml_removed);
  // Without a live instance only the rows registered for the process are taken.
  EXPECT_EQ(recorded->spawned_process_ids, (std::vector<int64_t>{1}));

  db.exec("DELETE FROM ordinary_process_deletion_intents");
  auto neither =
      with_process_database(db.handle(), [](sqlite::Connection& connection) -> DbResult<int64_t> {
        auto ran = connection.execute(
            "INSERT INTO ordinary_process_deletion_intents (process_id, project_id, project_path, "
            "process_name, process_kind, in_yml, remove_from_yml, yml_removed) "
            "VALUES (7, 1, '/p', 'web', 'command', 0, 0, 0)");
        if (!ran) return std::unexpected(ran.error());
        return *ran;
      });
  ASSERT_FALSE(neither);
  EXPECT_NE(neither.error().display().find(
                "ordinary process deletion requires pending or completed YAML cleanup"),
            std::string::npos);
}

TEST_F(OrdinaryDeletionIntentTest, AGroupCountsOnlyWhenTheProcessLeadsIt) {
  auto recorded = record(true, 700, 650);
  ASSERT_TRUE(recorded) << recorded.error().display();
  EXPECT_EQ(recorded->spawned_process_ids, (std::vector<int64_t>{1, 2}));
}

TEST_F(OrdinaryDeletionIntentTest, RefreshingAddsNewRowsAndKeepsVanishedOnes) {
  ASSERT_TRUE(record(true, std::nullopt, std::nullopt));
  db.exec(
      "DELETE FROM spawned_processes WHERE id = 1;"
      "INSERT INTO spawned_processes (id, pid, pgid, project_path, process_name, command, "
      "  process_id) VALUES (5, 710, 710, '/p/one', 'web', 'npm start', 7);");
  for (int round = 0; round < 2; ++round) {
    auto refreshed = refresh_deletion_spawned_snapshot(db.handle(), 7, 700, 700);
    ASSERT_TRUE(refreshed) << refreshed.error().display();
    EXPECT_EQ(refreshed->spawned_process_ids, (std::vector<int64_t>{1, 2, 3, 5}));
  }
}

TEST_F(OrdinaryDeletionIntentTest, AMissingIntentIsReportedByEachReaderInItsOwnWay) {
  auto loaded = fetch_ordinary_deletion_intent(db.handle(), 7);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  auto refreshed = refresh_deletion_spawned_snapshot(db.handle(), 7, std::nullopt, std::nullopt);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().display(),
            "Not found: Ordinary process deletion intent 7 no longer exists");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM ordinary_process_deletion_spawned_processes"), 0);
  auto required = require_ordinary_deletion_intent(db.handle(), 7);
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error(),
            ProcessOperationError::operation_failed(
                "Ordinary process deletion intent 7 disappeared before cleanup completed"));
  auto listed = with_process_database(db.handle(), [](sqlite::Connection& connection) {
    return load_listed_intent(connection, 7);
  });
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), ProcessDatabaseError::validation(
                                "Ordinary process deletion intent 7 disappeared while loading"));
}

TEST_F(OrdinaryDeletionIntentTest, SnapshotsOutliveTheProcessAndGoWithTheIntent) {
  ASSERT_TRUE(record(true, 700, 700));
  db.exec("DELETE FROM processes WHERE id = 7; DELETE FROM projects WHERE id = 1;");
  auto kept = fetch_ordinary_deletion_intent(db.handle(), 7);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->spawned_process_ids.size(), 3u);
  EXPECT_EQ((*kept)->actor_blockers.size(), 3u);

  // An actor's row takes only its own blockers along.
  db.exec("DELETE FROM ordinary_process_deletion_actors WHERE actor_id = 'mcp-a'");
  auto narrowed = fetch_ordinary_deletion_intent(db.handle(), 7);
  ASSERT_TRUE(narrowed && *narrowed);
  EXPECT_EQ((*narrowed)->actor_blockers,
            (std::vector<std::pair<std::string, int64_t>>{{"mcp-b", 9}}));

  db.exec("DELETE FROM ordinary_process_deletion_intents WHERE process_id = 7");
  EXPECT_EQ(db.scalar("SELECT (SELECT COUNT(*) FROM ordinary_process_deletion_spawned_processes)"
                      " + (SELECT COUNT(*) FROM ordinary_process_deletion_actors)"
                      " + (SELECT COUNT(*) FROM ordinary_process_deletion_actor_blockers)"),
            0);
}

}  // namespace
}  // namespace plax
