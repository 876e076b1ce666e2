#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "agent_channels/todo_fixture.hpp"
#include "todo_db/todo_comments.hpp"

namespace plax::agent_channels {
namespace {

class TodoCommentsTest : public test::TodoFixture {
 protected:
  std::string comment_column(int64_t comment, std::string_view column) {
    return text("SELECT COALESCE(" + std::string(column) +
                ", 'NULL') FROM todo_comments WHERE id = " + std::to_string(comment));
  }
  template <typename T>
  std::string outcome(const AgentResult<T>& result) {
    return result ? "ok" : result.error().display();
  }
};

TEST_F(TodoCommentsTest, CommentsBumpTheParentsSyncGeneration) {
  const int64_t todo = insert_todo(1, "completed");
  lease(1, todo, "agent-b", 60);
  auto created = todo_comment_create(store(), 1, todo, "  hello  ", " agent-a ");
  ASSERT_TRUE(created) << created.error().debug();
  EXPECT_EQ(created->todo_id, todo);
  const int64_t comment = created->comment_id;
  EXPECT_EQ(sync_gen(todo), 2);
  EXPECT_EQ(comment_column(comment, "body"), "  hello  ");
  EXPECT_EQ(comment_column(comment, "author || '/' || updated_by_actor_id"), "agent-a/agent-a");
  EXPECT_EQ(comment_column(comment, "created_at = updated_at"), "1");
  EXPECT_EQ(comment_column(comment, "sync_gen * 10 + synced_gen"), "10");
  EXPECT_TRUE(std::regex_match(comment_column(comment, "sync_id"),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")));

  // Another actor may edit; the same body still counts as a write.
  ASSERT_TRUE(todo_comment_update(store(), 1, comment, "  hello  ", "agent-b"));
  EXPECT_EQ(comment_column(comment, "author || '/' || updated_by_actor_id"), "agent-a/agent-b");
  EXPECT_EQ(comment_column(comment, "sync_gen"), "2");
  EXPECT_EQ(sync_gen(todo), 3);

  auto deleted = todo_comment_delete(store(), 1, comment, "agent-b");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->todo_id, todo);
  EXPECT_EQ(sync_gen(todo), 4);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM todo_comments"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_tombstones"), 0) << "never synced, no tombstone";
  EXPECT_EQ(outcome(todo_comment_delete(store(), 1, comment, "agent-b")),
            "todo comment " + std::to_string(comment) + " was not found");
}

TEST_F(TodoCommentsTest, DeletingASyncedCommentLeavesATombstone) {
  const int64_t todo = insert_todo(1);
  auto created = todo_comment_create(store(), 1, todo, "x", "agent-a");
  ASSERT_TRUE(created);
  exec("UPDATE todo_comments SET sync_revision = 4, synced_gen = 1");
  const std::string sync_id = comment_column(created->comment_id, "sync_id");
  const std::string todo_sync_id =
      text("SELECT COALESCE(sync_id, 'NULL') FROM todos WHERE id = " + std::to_string(todo));
  ASSERT_TRUE(todo_comment_delete(store(), 1, created->comment_id, "agent-a"));
  EXPECT_EQ(text("SELECT entity_kind || '|' || sync_id || '|' || sync_gen || '|' || synced_gen || "
                 "'|' || sync_revision || '|' || COALESCE(todo_sync_id, 'NULL') FROM "
                 "sync_tombstones"),
            "todo_comment|" + sync_id + "|2|1|4|" + todo_sync_id);
}

TEST_F(TodoCommentsTest, RefusalsInOrder) {
  const int64_t todo = insert_todo(1);
  const int64_t foreign = insert_todo(2);
  auto on_foreign = todo_comment_create(store(), 2, foreign, "x", "agent-a");
  ASSERT_TRUE(on_foreign);
  const std::string t = std::to_string(todo);
  EXPECT_EQ(outcome(todo_comment_create(store(), 0, 0, "", "Bad")),
            "project_id must be greater than 0");
  EXPECT_EQ(outcome(todo_comment_create(store(), 1, 0, "", "Bad")),
            "todo_id must be greater than 0");
  EXPECT_EQ(outcome(todo_comment_update(store(), 1, 0, "", "Bad")),
            "comment_id must be greater than 0");
  EXPECT_EQ(outcome(todo_comment_create(store(), 1, todo, " \n ", "Bad")), "body cannot be empty");
  EXPECT_EQ(outcome(todo_comment_create(store(), 1, todo, std::string(65537, 'x'), "agent-a")),
            "body must be at most 65536 bytes");
  EXPECT_TRUE(todo_comment_create(store(), 1, todo, std::string(65536, 'x'), "agent-a"));
  EXPECT_EQ(outcome(todo_comment_create(store(), 1, todo, "x", "plax.system")),
            "actor_id cannot use reserved system actor id 'plax.system'");
  EXPECT_EQ(outcome(todo_comment_create(store(), 1, 999, "x", "nobody")),
            "actor_id 'nobody' was not found");
  EXPECT_EQ(outcome(todo_comment_create(store(), 1, foreign, "x", "agent-a")),
            "todo " + std::to_string(foreign) + " was not found");
  EXPECT_EQ(outcome(todo_comment_update(store(), 1, on_foreign->comment_id, "y", "agent-a")),
            "todo comment " + std::to_string(on_foreign->comment_id) + " was not found");
  EXPECT_EQ(comment_column(on_foreign->comment_id, "body"), "x");
}

}  // namespace
}  // namespace plax::agent_channels
