#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_channels/todo_fixture.hpp"
#include "todo_db/todo_blockers.hpp"
#include "todo_db/todo_records.hpp"

namespace plax::agent_channels {
namespace {

class TodoBlockersTest : public test::TodoFixture {
 protected:
  std::string add(int64_t todo, int64_t blocker, int64_t project = 1,
                  std::string_view actor = "agent-a") {
    auto done = todo_add_blocker(store(), project, todo, blocker, actor);
    return done ? "ok" : done.error().display();
  }
  std::string remove(int64_t todo, int64_t blocker) {
    auto done = todo_remove_blocker(store(), 1, todo, blocker, "agent-a");
    return done ? "ok" : done.error().display();
  }
  std::string set(int64_t todo, std::vector<int64_t> blockers, std::string_view actor = "agent-a") {
    auto done = todo_set_blockers(store(), 1, todo, blockers, actor);
    return done ? "ok" : done.error().display();
  }
  std::vector<int64_t> blockers(int64_t todo) {
    auto ids = with_agent_connection(
        store(), [&](sqlite::Connection& c) { return read_todo_blocker_ids(c, todo); });
    return ids ? *ids : std::vector<int64_t>{-1};
  }
};

TEST_F(TodoBlockersTest, CyclesAreRefusedThroughAChainOfThree) {
  const int64_t one = insert_todo(1), two = insert_todo(1), three = insert_todo(1);
  ASSERT_EQ(add(one, two), "ok");
  ASSERT_EQ(add(two, three), "ok");
  EXPECT_EQ(add(three, one),
            "adding blocker todo " + std::to_string(one) + " would create a cycle");
  EXPECT_EQ(set(three, {one}),
            "adding blocker todo " + std::to_string(one) + " would create a cycle");
  EXPECT_EQ(add(one, one), "todo " + std::to_string(one) + " cannot block itself");
  EXPECT_EQ(add(one, three), "ok") << "a second path to the same blocker is no cycle";
  EXPECT_EQ(add(one, three), "ok") << "re-adding a link passes every test";
  EXPECT_TRUE(blockers(three).empty());
}

TEST_F(TodoBlockersTest, AStoredCycleDoesNotHangTheWalk) {
  const int64_t a = insert_todo(1), b = insert_todo(1), c = insert_todo(1), d = insert_todo(1);
  block(a, b);
  block(b, c);
  block(c, a);  // written behind the store's back
  EXPECT_EQ(add(d, a), "ok");
  EXPECT_EQ(add(a, d), "adding blocker todo " + std::to_string(d) + " would create a cycle");
}

TEST_F(TodoBlockersTest, BlockersMustExistInTheSameProject) {
  const int64_t todo = insert_todo(2);
  const int64_t foreign = insert_todo(7);
  block(foreign, todo);  // linking back would also close a cycle
  EXPECT_EQ(add(todo, foreign, 2),
            "blocker todo " + std::to_string(foreign) + " must belong to project 2");
  EXPECT_EQ(add(todo, 999, 2), "blocker todo 999 was not found");
  EXPECT_EQ(add(todo, 0, 2), "todo_id must be greater than 0");
  EXPECT_EQ(add(999, 999, 2), "todo 999 was not found");
  EXPECT_EQ(add(todo, foreign, 2, "nobody"), "actor_id 'nobody' was not found");
  EXPECT_EQ(add(todo, foreign, 2, "No Body"),
            "actor_id must start with a lowercase letter or digit");
}

TEST_F(TodoBlockersTest, OnlyRealChangesMarkTheTodo) {
  const int64_t todo = insert_todo(1), blocker = insert_todo(1);
  ASSERT_EQ(add(todo, blocker), "ok");
  EXPECT_EQ(sync_gen(todo), 2);
  EXPECT_EQ(sync_gen(blocker), 1) << "blocker rows are never touched";
  const std::string stamp = updated_at(todo);
  EXPECT_EQ(add(todo, blocker), "ok");
  EXPECT_EQ(sync_gen(todo), 2);
  EXPECT_EQ(updated_at(todo), stamp);
  EXPECT_EQ(remove(todo, 999), "ok");
  EXPECT_EQ(remove(todo, todo), "ok");
  EXPECT_EQ(sync_gen(todo), 2);
  EXPECT_EQ(remove(todo, blocker), "ok");
  EXPECT_EQ(sync_gen(todo), 3);
}

TEST_F(TodoBlockersTest, SetReplacesTheListAndAlwaysWrites) {
  const int64_t a = insert_todo(1), b = insert_todo(1), todo = insert_todo(1);
  EXPECT_EQ(set(todo, {}), "ok");
  EXPECT_EQ(sync_gen(todo), 2);
  EXPECT_EQ(set(todo, {b, b, a}), "ok");
  EXPECT_EQ(blockers(todo), (std::vector<int64_t>{a, b}));
  EXPECT_EQ(set(todo, {a, b}), "ok");
  EXPECT_EQ(sync_gen(todo), 4);
  EXPECT_EQ(set(todo, {a, 0}), "todo_id must be greater than 0");
  EXPECT_EQ(set(todo, {todo, 999, b}), "todo " + std::to_string(todo) + " cannot block itself");
  // Ids are tested in ascending order: the missing lower id is met before the todo itself.
  exec("DELETE FROM todos WHERE id = " + std::to_string(a));
  EXPECT_EQ(set(todo, {todo, a}), "blocker todo " + std::to_string(a) + " was not found");
  EXPECT_EQ(blockers(todo), std::vector<int64_t>{b}) << "a refused set keeps the old list";
}

TEST_F(TodoBlockersTest, LockedTodosRefuseOtherActors) {
  const int64_t todo = insert_todo(1), blocker = insert_todo(1);
  lease(1, todo, "agent-b", 60);
  EXPECT_EQ(add(todo, blocker), "todo " + std::to_string(todo) + " is locked by actor 'agent-b'");
  EXPECT_EQ(add(todo, blocker, 1, "agent-b"), "ok");
}

}  // namespace
}  // namespace plax::agent_channels
