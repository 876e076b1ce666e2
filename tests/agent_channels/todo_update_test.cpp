#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_channels/todo_fixture.hpp"
#include "todo_db/todo_update.hpp"

namespace plax::agent_channels {
namespace {

using Tags = std::optional<std::vector<std::string>>;

class TodoUpdateTest : public test::TodoFixture {
 protected:
  AgentResult<TodoUpdateOutcome> update(int64_t todo, TodoUpdateRequest request,
                                        std::string_view actor = "agent-a") {
    return with_agent_connection(
        store(), [&](sqlite::Connection& c) { return todo_update(c, 1, todo, request, actor); });
  }
  AgentResult<TodoUpsertOutcome> upsert(std::string_view external, std::string_view title,
                                        std::string_view mode, Tags tags = std::nullopt,
                                        std::string_view priority = "medium") {
    return with_agent_connection(store(), [&](sqlite::Connection& c) {
      return todo_upsert_by_external_id(c, 1, external, title, "body", priority, tags, mode,
                                        "agent-a");
    });
  }
  std::string column(std::string_view name, int64_t todo) {
    return text("SELECT COALESCE(" + std::string(name) +
                ", 'NULL') FROM todos WHERE id = " + std::to_string(todo));
  }
};

TEST_F(TodoUpdateTest, GivingTheStoredValuesChangesNothing) {
  const int64_t todo = insert_todo(1, "open", "[\"a\",\"b\"]");
  const std::string before = updated_at(todo);
  for (TodoUpdateRequest request :
       {TodoUpdateRequest{.title = "task"}, TodoUpdateRequest{.status = " OPEN "},
        TodoUpdateRequest{.tags = std::vector<std::string>{"B", " a", "a"}}}) {
    auto outcome = update(todo, request);
    ASSERT_TRUE(outcome) << outcome.error().debug();
    EXPECT_FALSE(outcome->changed);
    EXPECT_FALSE(outcome->status_changed);
  }
  EXPECT_EQ(sync_gen(todo), 1);
  EXPECT_EQ(updated_at(todo), before);
  EXPECT_EQ(update(todo, {}).error().display(), "at least one todo update field is required");
}

TEST_F(TodoUpdateTest, FieldsAndStatusWithTheCompletedAtRule) {
  const int64_t todo = insert_todo(1, "completed");
  const std::string stamp = column("completed_at", todo);
  auto renamed = update(todo, {.title = "new", .status = "completed"});
  ASSERT_TRUE(renamed);
  EXPECT_TRUE(renamed->changed);
  EXPECT_FALSE(renamed->status_changed);
  EXPECT_TRUE(renamed->affected_todo_ids.empty());
  EXPECT_EQ(column("completed_at", todo), stamp);

  const int64_t dependent = insert_todo(1);
  block(dependent, todo);
  auto reopened = update(todo, {.status = "open"});
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->status_changed);
  EXPECT_EQ(reopened->affected_todo_ids, std::vector<int64_t>{dependent});
  EXPECT_EQ(column("completed_at", todo), "NULL");

  auto cleared =
      update(todo, {.body = "   ", .priority = " LOW ", .tags = std::vector<std::string>{}});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(column("body", todo), "   ");
  EXPECT_EQ(column("priority", todo), "low");
  EXPECT_EQ(column("tags", todo), "[]");

  auto progress = update(todo, {.status = " In_Progress "});
  ASSERT_TRUE(progress);
  EXPECT_EQ(column("status", todo), "in_progress");
  EXPECT_EQ(sync_gen(todo), 5);

  EXPECT_EQ(update(todo, {.body = std::string(65537, 'x')}).error().display(),
            "body must be at most 65536 bytes");
}

TEST_F(TodoUpdateTest, CompletionWaitsForBlockersAndLocksHoldOffOthers) {
  const int64_t todo = insert_todo(1);
  const int64_t blocker = insert_todo(1);
  block(todo, blocker);
  EXPECT_EQ(
      update(todo, {.title = "x", .status = "completed"}).error().display(),
      "todo " + std::to_string(todo) + " cannot be completed while 1 blocker remains incomplete");
  EXPECT_EQ(column("title", todo), "task");

  lease(1, todo, "agent-b", 60);
  EXPECT_EQ(update(todo, {.title = "task"}).error().display(),
            "todo " + std::to_string(todo) + " is locked by actor 'agent-b'");
  EXPECT_TRUE(update(todo, {.title = "mine"}, "agent-b"));
  EXPECT_EQ(update(todo + 50, {.title = "x"}, "agent-b").error().display(),
            "todo " + std::to_string(todo + 50) + " was not found");
}

TEST_F(TodoUpdateTest, UpsertCreatesFindsAndOverwrites) {
  auto created = upsert("  ext-1 ", "First", "");
  ASSERT_TRUE(created) << created.error().debug();
  EXPECT_TRUE(created->created);
  EXPECT_EQ(created->external_id, "ext-1");
  const int64_t todo = created->todo_id;
  EXPECT_EQ(column("external_id", todo), "ext-1");
  EXPECT_EQ(column("status", todo), "open");
  EXPECT_EQ(column("tags", todo), "[]");
  EXPECT_EQ(column("length(sync_id)", todo), "36");

  auto skipped = upsert("ext-1", "Other", "skip");
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(skipped->created || skipped->updated);
  EXPECT_EQ(skipped->todo_id, todo);
  auto equal = upsert("ext-1", "First", "update");
  EXPECT_FALSE(equal->created || equal->updated);
  EXPECT_EQ(sync_gen(todo), 1);

  exec("UPDATE todos SET status = 'completed' WHERE id = " + std::to_string(todo));
  auto overwritten = upsert("ext-1", "Second", " UPDATE ", std::vector<std::string>{"t"}, "high");
  ASSERT_TRUE(overwritten);
  EXPECT_TRUE(overwritten->updated);
  EXPECT_EQ(column("title", todo), "Second");
  EXPECT_EQ(column("priority", todo), "high");
  EXPECT_EQ(column("tags", todo), "[\"t\"]");
  EXPECT_EQ(column("status", todo), "completed");

  EXPECT_EQ(upsert("   ", "t", "").error().display(), "external_id cannot be empty");
  EXPECT_EQ(upsert(std::string(513, 'e'), "t", "").error().display(),
            "external_id must be at most 512 bytes");
  EXPECT_TRUE(upsert(" " + std::string(512, 'e') + " ", "t", ""));
  EXPECT_EQ(upsert("a\tb", "t", "").error().display(),
            "external_id cannot contain control characters");
  EXPECT_EQ(upsert("a\u0085b", "t", "").error().display(),
            "external_id cannot contain control characters");
  EXPECT_EQ(upsert("ext-2", "t", "replace").error().display(),
            "on_existing must be one of: skip, update");
  EXPECT_EQ(upsert("EXT-1", "t", "")->created, true) << "the look-up is case-sensitive";
}

}  // namespace
}  // namespace plax::agent_channels
