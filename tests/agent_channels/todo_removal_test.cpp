#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_channels/todo_fixture.hpp"
#include "todo_db/todo_comments.hpp"
#include "todo_db/todo_create.hpp"
#include "todo_db/todo_removal.hpp"
#include "todo_db/todo_write_frame.hpp"

namespace plax::agent_channels {
namespace {

using Ids = std::vector<int64_t>;

class TodoRemovalTest : public test::TodoFixture {
 protected:
  int64_t create(int64_t project) {
    auto created = todo_create(store(), project, "task", "", "medium", std::nullopt, "agent-a");
    EXPECT_TRUE(created);
    return created ? created->todo_id : -1;
  }
  int64_t comment(int64_t project, int64_t todo) {
    auto made = todo_comment_create(store(), project, todo, "note", "agent-a");
    EXPECT_TRUE(made);
    return made ? made->comment_id : -1;
  }
  std::string todo_text(int64_t todo, std::string_view column) {
    return text("SELECT " + std::string(column) + " FROM todos WHERE id = " + std::to_string(todo));
  }
  template <typename T>
  std::string outcome(const AgentResult<T>& result) {
    return result ? "ok" : result.error().display();
  }
};

TEST_F(TodoRemovalTest, DeleteReportsDependentsAndLeavesThemAlone) {
  const int64_t todo = create(1);
  const int64_t waits_on = create(1);
  const int64_t dep_high = create(1), dep_low = create(1);
  block(dep_high, todo);
  block(dep_low, todo);
  block(todo, waits_on);
  for (int i = 0; i < 3; ++i) comment(1, todo);
  exec("UPDATE todo_comments SET sync_revision = 2");
  exec("UPDATE todos SET sync_revision = 1 WHERE id = " + std::to_string(todo));
  lease(1, todo, "agent-a", 60);
  const std::string stamp = updated_at(dep_low);

  auto deleted = todo_delete(store(), 1, todo, "agent-a");
  ASSERT_TRUE(deleted) << deleted.error().debug();
  EXPECT_EQ(deleted->affected_todo_ids, (Ids{dep_high, dep_low}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM todo_blockers"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM todo_comments"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lock_leases"), 0);
  EXPECT_EQ(updated_at(dep_low), stamp);
  EXPECT_EQ(sync_gen(dep_low), 1);
  EXPECT_EQ(text("SELECT group_concat(entity_kind, ',') FROM (SELECT entity_kind FROM "
                 "sync_tombstones ORDER BY rowid)"),
            "todo_comment,todo_comment,todo_comment,todo");
  EXPECT_EQ(outcome(todo_delete(store(), 1, todo, "agent-a")),
            "todo " + std::to_string(todo) + " was not found");
}

TEST_F(TodoRemovalTest, AnotherActorsLiveLeaseStopsDeleteAndTransfer) {
  const int64_t todo = create(1);
  lease(1, todo, "agent-b", 60);
  const std::string locked = "todo " + std::to_string(todo) + " is locked by actor 'agent-b'";
  EXPECT_EQ(outcome(todo_delete(store(), 1, todo, "agent-a")), locked);
  EXPECT_EQ(outcome(todo_transfer(store(), 1, todo, 2, "agent-a")), locked);
  lease(1, todo, "agent-b", -1);
  EXPECT_EQ(outcome(todo_delete(store(), 1, todo, "agent-a")), "ok");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lock_leases"), 0) << "the expired lease went too";
}

TEST_F(TodoRemovalTest, TransferKeepsCommentsAndGivesANewSyncIdentity) {
  const int64_t todo = create(1);
  const int64_t dependent = create(1);
  const int64_t blocker = create(1);
  block(dependent, todo);
  block(todo, blocker);
  const int64_t c1 = comment(1, todo), c2 = comment(1, todo);
  exec("UPDATE todos SET external_id = 'ext' WHERE id = " + std::to_string(todo));
  const std::string old_sync_id = todo_text(todo, "sync_id");
  const std::string old_comment_ids = text("SELECT group_concat(sync_id) FROM todo_comments");
  const int64_t dependent_gen = sync_gen(dependent);

  auto moved = todo_transfer(store(), 1, todo, 2, " agent-a ");
  ASSERT_TRUE(moved) << moved.error().debug();
  EXPECT_EQ(moved->target_project_id, 2);
  EXPECT_EQ(moved->affected_todo_ids, Ids{dependent});
  EXPECT_EQ(todo_text(todo,
                      "project_id || '/' || sync_gen || '/' || synced_gen || '/' || "
                      "sync_revision || '/' || external_id"),
            "2/1/0/0/ext");
  EXPECT_NE(todo_text(todo, "sync_id"), old_sync_id);
  EXPECT_EQ(todo_text(todo, "length(sync_id)"), "36");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM todo_blockers"), 0);
  EXPECT_EQ(sync_gen(dependent), dependent_gen + 1);
  EXPECT_EQ(sync_gen(blocker), 1) << "the todos it waited on are not marked";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM todo_comments WHERE todo_id = " + std::to_string(todo) +
                   " AND sync_gen = 1 AND synced_gen = 0 AND id IN (" + std::to_string(c1) + ", " +
                   std::to_string(c2) + ")"),
            2);
  const std::string new_comment_ids = text("SELECT group_concat(sync_id) FROM todo_comments");
  EXPECT_NE(new_comment_ids, old_comment_ids);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_tombstones"), 0) << "never synced: no tombstones";
}

TEST_F(TodoRemovalTest, RefusedTransfersChangeNothing) {
  const int64_t todo = create(1);
  const int64_t dependent = create(1);
  block(dependent, todo);
  comment(1, todo);
  const std::string sync_id = todo_text(todo, "sync_id");
  EXPECT_EQ(outcome(todo_transfer(store(), 0, 0, 0, "Bad")), "project_id must be greater than 0");
  EXPECT_EQ(outcome(todo_transfer(store(), 1, todo, 0, "agent-a")),
            "project_id must be greater than 0");
  EXPECT_EQ(outcome(todo_transfer(store(), 1, todo, 1, "agent-a")),
            "target_project_id must differ from project_id");
  EXPECT_EQ(outcome(todo_transfer(store(), 2, todo, 3, "agent-a")),
            "todo " + std::to_string(todo) + " was not found");

  exec("INSERT INTO deleted_project_tombstones (project_id) VALUES (9)");
  EXPECT_EQ(outcome(todo_transfer(store(), 1, todo, 9, "agent-a")),
            "Project has been permanently deleted");
  exec("UPDATE todos SET external_id = 'same' WHERE id = " + std::to_string(todo));
  exec("INSERT INTO todos (project_id, title, external_id) VALUES (4, 'other', 'same')");
  auto clash = todo_transfer(store(), 1, todo, 4, "agent-a");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind(), AgentChannelsError::Kind::Sql);

  EXPECT_EQ(todo_text(todo, "project_id"), "1");
  EXPECT_EQ(todo_text(todo, "sync_id"), sync_id);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM todo_blockers"), 1);
  EXPECT_EQ(sync_gen(dependent), 1);
}

TEST_F(TodoRemovalTest, ATransferWritesOneTimingLineWithTheLockTimes) {
  const int64_t todo = create(1);
  override_todo_write_timings_switch(true);
  testing::internal::CaptureStderr();
  const bool moved = todo_transfer(store(), 1, todo, 2, "agent-a").has_value();
  const std::string log = testing::internal::GetCapturedStderr();
  override_todo_write_timings_switch(std::nullopt);
  EXPECT_TRUE(moved);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("\"operation\":\"todo_transfer\",\"ok\":true"), std::string::npos) << log;
  EXPECT_EQ(log.find("\"mutex_hold\":0,"), std::string::npos) << log;
}

}  // namespace
}  // namespace plax::agent_channels
