#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "agent_channels/todo_fixture.hpp"
#include "todo_db/todo_create.hpp"
#include "todo_db/todo_records.hpp"

namespace plax::agent_channels {
namespace {

class TodoCreateTest : public test::TodoFixture {
 protected:
  AgentResult<TodoCreated> create(int64_t project, std::string_view title,
                                  std::string_view body = "", std::string_view priority = "medium",
                                  std::optional<std::vector<std::string>> tags = std::nullopt,
                                  std::string_view actor = "agent-a") {
    return todo_create(store(), project, title, body, priority, tags, actor);
  }
  std::string refusal(const AgentResult<TodoCreated>& result) {
    return result ? "created" : result.error().display();
  }
};

TEST_F(TodoCreateTest, ANewTodoReadsBackOpenWithItsSyncIdentity) {
  auto created =
      create(3, " Ship &amp; tell ", "  body  ", " HIGH ", std::vector<std::string>{"b", "B", "a"});
  ASSERT_TRUE(created) << created.error().debug();
  EXPECT_EQ(created->project_id, 3);
  const std::string id = std::to_string(created->todo_id);
  auto record = with_agent_connection(
      store(), [&](sqlite::Connection& c) { return query_todo_blockers(c, 3, created->todo_id); });
  ASSERT_TRUE(record && *record);
  const TodoRecord& todo = **record;
  EXPECT_EQ(todo.title, "Ship & tell");
  EXPECT_EQ(todo.body, "  body  ");
  EXPECT_EQ(todo.priority, "high");
  EXPECT_EQ(todo.status, "open");
  EXPECT_FALSE(todo.completed_at);
  EXPECT_EQ(todo.created_at, todo.updated_at);
  EXPECT_EQ(text("SELECT tags FROM todos WHERE id = " + id), "[\"a\",\"b\"]");
  EXPECT_EQ(scalar("SELECT sync_gen * 10 + synced_gen FROM todos WHERE id = " + id), 10);
  EXPECT_TRUE(std::regex_match(
      text("SELECT sync_id FROM todos WHERE id = " + id),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

  auto second = create(3, "next", "", "low", std::vector<std::string>{});
  ASSERT_TRUE(second);
  EXPECT_GT(second->todo_id, created->todo_id);
  EXPECT_EQ(text("SELECT tags FROM todos WHERE id = " + std::to_string(second->todo_id)), "[]");
}

TEST_F(TodoCreateTest, RefusalsComeInTheirOrderAndWriteNothing) {
  EXPECT_EQ(refusal(create(0, "", "", "urgent", std::nullopt, "Bad")),
            "project_id must be greater than 0");
  EXPECT_EQ(refusal(create(1, "  ", "", "urgent")), "title cannot be empty");
  EXPECT_EQ(refusal(create(1, "t", std::string(65537, 'x'), "urgent")),
            "body must be at most 65536 bytes");
  EXPECT_EQ(refusal(create(1, "t", "", "urgent")), "priority must be one of: high, medium, low");
  EXPECT_EQ(
      refusal(create(1, "t", "", "low", std::vector<std::string>{std::string(49, 'x')}, "Bad")),
      "tags entries must be at most 48 characters");
  EXPECT_EQ(refusal(create(1, "t", "", "low", std::nullopt, "Bad")),
            "actor_id must start with a lowercase letter or digit");
  EXPECT_EQ(refusal(create(1, "t", "", "low", std::nullopt, "nobody")),
            "actor_id 'nobody' was not found");
  exec("INSERT INTO deleted_project_tombstones (project_id) VALUES (9)");
  EXPECT_EQ(refusal(create(9, "t")), "Project has been permanently deleted");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM todos"), 0);

  // A failed create uses up no id.
  auto first = create(1, "t");
  ASSERT_TRUE(first);
  EXPECT_EQ(refusal(create(1, "t", "", "low", std::nullopt, "nobody")),
            "actor_id 'nobody' was not found");
  auto next = create(1, "t", std::string(65536, 'x'));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->todo_id, first->todo_id + 1);
}

TEST_F(TodoCreateTest, ADecodedNulIsStoredAsARealCharacter) {
  auto created = create(1, "a&#0;b\u00e9");
  ASSERT_TRUE(created);
  EXPECT_EQ(scalar("SELECT length(CAST(title AS BLOB)) FROM todos"), 5);
  auto record = with_agent_connection(
      store(), [&](sqlite::Connection& c) { return query_todo_blockers(c, 1, created->todo_id); });
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->title, std::string("a\0b\u00e9", 5));
}

}  // namespace
}  // namespace plax::agent_channels
