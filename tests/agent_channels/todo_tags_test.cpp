#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_channels/todo_fixture.hpp"
#include "todo_db/todo_tags.hpp"

namespace plax::agent_channels {
namespace {

using Ids = std::vector<int64_t>;

class TodoTagsTest : public test::TodoFixture {
 protected:
  std::string add(int64_t todo, std::string_view tag, std::string_view actor = "agent-a") {
    auto done = todo_add_tag(store(), 1, todo, tag, actor);
    return done ? "ok " + done->tag : done.error().display();
  }
  std::string remove(int64_t todo, std::string_view tag) {
    auto done = todo_remove_tag(store(), 1, todo, tag, "agent-a");
    return done ? "ok " + done->tag : done.error().display();
  }
  std::string tags(int64_t todo) {
    return text("SELECT tags FROM todos WHERE id = " + std::to_string(todo));
  }
  AgentResult<TodoBatchUpdateAck> batch(TodoBatchUpdateRequest request) {
    return with_agent_connection(store(), [&](sqlite::Connection& c) {
      return todo_batch_update(c, 1, request, "agent-a");
    });
  }
  std::string status(int64_t todo) {
    return text("SELECT status FROM todos WHERE id = " + std::to_string(todo));
  }
};

TEST_F(TodoTagsTest, AddingAndRemovingSingleTags) {
  const int64_t todo = insert_todo(1, "open", "[\"zeta\",\"Alpha\"]");
  EXPECT_EQ(add(todo, " ALPHA "), "ok alpha");
  EXPECT_EQ(sync_gen(todo), 1) << "present after normalising: no write";
  EXPECT_EQ(add(todo, "mid"), "ok mid");
  EXPECT_EQ(tags(todo), "[\"alpha\",\"mid\",\"zeta\"]") << "an old list is written back in order";
  EXPECT_EQ(remove(todo, "MID"), "ok mid");
  EXPECT_EQ(remove(todo, "missing"), "ok missing");
  EXPECT_EQ(sync_gen(todo), 3);
  EXPECT_EQ(remove(todo, "alpha"), "ok alpha");
  EXPECT_EQ(remove(todo, "zeta"), "ok zeta");
  EXPECT_EQ(tags(todo), "[]");

  EXPECT_EQ(add(todo, "  "), "tag must not be empty");
  EXPECT_EQ(remove(todo, ""), "tag must not be empty");
  EXPECT_EQ(add(todo, std::string(49, 'x')), "tag entries must be at most 48 characters");
  EXPECT_EQ(add(todo, std::string(48, 'x')), "ok " + std::string(48, 'x'));
}

TEST_F(TodoTagsTest, TagLimitsLocksAndDamagedListsOnWrite) {
  std::string full = "[";
  for (int i = 0; i < 32; ++i) full += (i ? ",\"t" : "\"t") + std::to_string(10 + i) + "\"";
  full += "]";
  const int64_t todo = insert_todo(1, "open", full);
  EXPECT_EQ(add(todo, "one-more"), "tags supports at most 32 tags");
  EXPECT_EQ(tags(todo), full);

  lease(1, todo, "agent-b", 60);
  const std::string locked = "todo " + std::to_string(todo) + " is locked by actor 'agent-b'";
  EXPECT_EQ(add(todo, "t10"), locked) << "also when nothing would change";
  EXPECT_EQ(add(todo, "t10", "agent-b"), "ok t10");
  lease(1, todo, "agent-b", -1);
  EXPECT_EQ(remove(todo, "t10"), "ok t10");

  // The write paths keep refusing a stored list they cannot read.
  const int64_t damaged = insert_todo(1, "open", "[1,2]");
  EXPECT_NE(add(damaged, "x").find("Conversion error"), std::string::npos);
  EXPECT_EQ(tags(damaged), "[1,2]");
  auto batched = batch({.todo_ids = {damaged}, .add_tags = std::vector<std::string>{"x"}});
  ASSERT_FALSE(batched);
  EXPECT_EQ(batched.error().kind(), AgentChannelsError::Kind::Sql);
}

TEST_F(TodoTagsTest, BatchIsAllOrNothing) {
  const int64_t a = insert_todo(1), b = insert_todo(1);
  const int64_t missing = b + 10;
  auto refused = batch({.todo_ids = {missing, a, b},
                        .status = "backlog",
                        .add_tags = std::vector<std::string>{"x"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "todo " + std::to_string(missing) + " was not found");
  EXPECT_EQ(status(a), "open");
  EXPECT_EQ(tags(b), "[]");

  const int64_t open_blocker = insert_todo(1);
  block(b, open_blocker);
  refused = batch({.todo_ids = {a, b}, .status = "completed"});
  EXPECT_EQ(
      refused.error().display(),
      "todo " + std::to_string(b) + " cannot be completed while 1 blocker remains incomplete");
  EXPECT_EQ(status(a), "open");
  block(b, insert_todo(1, "backlog"));
  EXPECT_EQ(
      batch({.todo_ids = {b}, .status = "completed"}).error().display(),
      "todo " + std::to_string(b) + " cannot be completed while 2 blockers remain incomplete");
}

TEST_F(TodoTagsTest, BatchCompletesBlockersTogetherAndReportsDependents) {
  const int64_t waits = insert_todo(1), first = insert_todo(1), outside = insert_todo(1);
  block(waits, first);  // the waiting todo has the smaller id
  block(outside, first);
  block(outside, waits);
  auto done = batch({.todo_ids = {first, waits, first}, .status = " Completed "});
  ASSERT_TRUE(done) << done.error().debug();
  EXPECT_EQ(done->todo_ids, (Ids{waits, first}));
  EXPECT_EQ(done->affected_todo_ids, (Ids{waits, outside}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM todos WHERE completed_at IS NOT NULL"), 2);

  // Already completed, but a blocker outside the batch was reopened: refused all the same.
  exec("UPDATE todos SET status = 'open', completed_at = NULL WHERE id = " + std::to_string(first));
  EXPECT_FALSE(batch({.todo_ids = {waits}, .status = "completed"}));

  auto nothing = batch({.todo_ids = {outside}, .status = "open"});
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->todo_ids.empty() && nothing->affected_todo_ids.empty());

  auto backlog = batch({.todo_ids = {waits}, .status = "backlog"});
  ASSERT_TRUE(backlog);
  EXPECT_EQ(scalar("SELECT completed_at IS NULL FROM todos WHERE id = " + std::to_string(waits)),
            1);
}

TEST_F(TodoTagsTest, BatchTagsAndArgumentChecks) {
  const int64_t tagged = insert_todo(1, "completed", "[\"x\",\"y\"]");
  const int64_t plain = insert_todo(1);
  const std::string stamp =
      text("SELECT completed_at FROM todos WHERE id = " + std::to_string(tagged));
  auto done = batch({.todo_ids = {plain, tagged},
                     .add_tags = std::vector<std::string>{"X", "new"},
                     .remove_tags = std::vector<std::string>{"x"}});
  ASSERT_TRUE(done);
  EXPECT_EQ(tags(tagged), "[\"new\",\"y\"]");
  EXPECT_EQ(tags(plain), "[\"new\"]");
  EXPECT_EQ(text("SELECT completed_at FROM todos WHERE id = " + std::to_string(tagged)), stamp);
  auto same = batch({.todo_ids = {plain},
                     .add_tags = std::vector<std::string>{"z"},
                     .remove_tags = std::vector<std::string>{"z"}});
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->todo_ids.empty()) << "a tag named in both lists ends absent; nothing to write";

  auto error = [&](TodoBatchUpdateRequest request) {
    auto result = batch(std::move(request));
    return result ? std::string("ok") : result.error().display();
  };
  EXPECT_EQ(error({}), "todo_ids cannot be empty");
  EXPECT_EQ(error({.todo_ids = {plain, -1}, .status = "nope"}), "todo_id must be greater than 0");
  EXPECT_EQ(error({.todo_ids = {plain}, .status = "nope"}),
            "status must be one of: open, in_progress, backlog, completed");
  EXPECT_EQ(
      error({.todo_ids = {plain}, .add_tags = std::vector<std::string>{std::string(49, 'a')}}),
      "add_tags entries must be at most 48 characters");
  EXPECT_EQ(error({.todo_ids = {plain}, .remove_tags = std::vector<std::string>{" ", ""}}),
            "at least one batch update field is required");
}

}  // namespace
}  // namespace plax::agent_channels
