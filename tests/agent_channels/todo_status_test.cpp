#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_channels/todo_fixture.hpp"
#include "todo_db/todo_status.hpp"
#include "todo_db/todo_write_frame.hpp"

namespace plax::agent_channels {
namespace {

class TodoStatusTest : public test::TodoFixture {
 protected:
  AgentResult<TodoCompletion> complete(int64_t todo, bool completed = true, bool release = false,
                                       std::string_view actor = "agent-a") {
    return todo_complete(store(), 1, todo, completed, release, actor);
  }
  AgentResult<TodoStatusUpdate> set_status(int64_t todo, std::string_view status,
                                           std::string_view actor = "agent-a") {
    return with_agent_connection(
        store(), [&](sqlite::Connection& c) { return todo_set_status(c, 1, todo, status, actor); });
  }
  std::string status(int64_t todo) {
    return text("SELECT status FROM todos WHERE id = " + std::to_string(todo));
  }
  bool has_completed_at(int64_t todo) {
    return scalar("SELECT completed_at IS NOT NULL FROM todos WHERE id = " +
                  std::to_string(todo)) == 1;
  }
};

TEST_F(TodoStatusTest, CompletionIsRefusedWhileABlockerIsIncomplete) {
  const int64_t todo = insert_todo(1);
  const int64_t in_progress = insert_todo(1, "in_progress");
  block(todo, in_progress);
  const std::string id = std::to_string(todo);
  auto refused = complete(todo);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "todo " + id + " cannot be completed while 1 blocker remains incomplete");
  block(todo, insert_todo(1, "backlog"));
  block(todo, insert_todo(1, "open"));
  block(todo, insert_todo(1, "completed"));
  EXPECT_EQ(complete(todo).error().display(),
            "todo " + id + " cannot be completed while 3 blockers remain incomplete");
  EXPECT_EQ(set_status(todo, "completed").error().display(),
            "todo " + id + " cannot be completed while 3 blockers remain incomplete");
  EXPECT_EQ(status(todo), "open");
  EXPECT_EQ(sync_gen(todo), 1);

  exec("UPDATE todos SET status = 'completed' WHERE id <> " + id);
  auto done = complete(todo);
  ASSERT_TRUE(done) << done.error().debug();
  EXPECT_TRUE(done->status_changed && done->changed);
  EXPECT_TRUE(has_completed_at(todo));
  EXPECT_EQ(sync_gen(todo), 2);

  // Completing again writes nothing, even with a blocker reopened meanwhile.
  exec("UPDATE todos SET status = 'open' WHERE id = " + std::to_string(in_progress));
  const std::string stamp = text("SELECT completed_at FROM todos WHERE id = " + id);
  auto again = complete(todo);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->status_changed);
  EXPECT_TRUE(again->affected_todo_ids.empty());
  EXPECT_EQ(text("SELECT completed_at FROM todos WHERE id = " + id), stamp);
  EXPECT_EQ(sync_gen(todo), 2);
}

TEST_F(TodoStatusTest, ReopeningReportsDependentsAndClearsTheStamp) {
  const int64_t blocker = insert_todo(1, "completed");
  const int64_t later = insert_todo(1, "completed");
  const int64_t earlier = insert_todo(1, "completed");
  block(earlier, blocker);
  block(later, blocker);
  auto reopened = complete(blocker, false);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->affected_todo_ids, (std::vector<int64_t>{later, earlier}));
  EXPECT_EQ(status(blocker), "open");
  EXPECT_FALSE(has_completed_at(blocker));
  EXPECT_EQ(status(later), "completed");

  const int64_t backlog = insert_todo(1, "backlog");
  ASSERT_TRUE(complete(backlog, false));
  EXPECT_EQ(status(backlog), "open");
  EXPECT_FALSE(has_completed_at(backlog));
}

TEST_F(TodoStatusTest, AnotherActorsLiveLockRefusesEveryStatusRequest) {
  const int64_t todo = insert_todo(1);
  lease(1, todo, "agent-b", 60);
  const std::string locked = "todo " + std::to_string(todo) + " is locked by actor 'agent-b'";
  EXPECT_EQ(complete(todo).error().display(), locked);
  EXPECT_EQ(set_status(todo, "open").error().display(), locked) << "also a request of no change";
  lease(1, todo, "agent-b", -1);
  EXPECT_TRUE(complete(todo));
  EXPECT_EQ(complete(insert_todo(2)).error().display(),
            "todo " + std::to_string(todo + 1) + " was not found");
  EXPECT_EQ(complete(todo, true, false, "nobody").error().display(),
            "actor_id 'nobody' was not found");
  EXPECT_EQ(todo_complete(store(), 0, 0, true, false, "Bad").error().display(),
            "project_id must be greater than 0");
}

TEST_F(TodoStatusTest, CompletingWithReleaseDeletesOnlyTheActorsOwnLease) {
  const int64_t todo = insert_todo(1);
  lease(1, todo, "agent-a", 60);
  auto released = complete(todo, true, true);
  ASSERT_TRUE(released);
  EXPECT_TRUE(released->lock_released);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lock_leases"), 0);

  // Already completed: the release alone is the change.
  lease(1, todo, "agent-a", 60);
  auto again = complete(todo, true, true);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->status_changed);
  EXPECT_TRUE(again->lock_released && again->changed);

  // An expired lease row of the actor is deleted but not reported as released.
  lease(1, todo, "agent-a", -1);
  auto expired = complete(todo, true, true);
  ASSERT_TRUE(expired);
  EXPECT_FALSE(expired->lock_released);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lock_leases"), 0);

  // A reopen never releases.
  lease(1, todo, "agent-a", 60);
  ASSERT_TRUE(complete(todo, false, true));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lock_leases"), 1);
}

TEST_F(TodoStatusTest, SetStatusNormalisesAndReturnsTheRecord) {
  const int64_t todo = insert_todo(1);
  EXPECT_EQ(set_status(todo, "done").error().display(),
            "status must be one of: open, in_progress, backlog, completed");
  auto same = set_status(todo, " OPEN ");
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->changed);
  EXPECT_EQ(same->record.status, "open");
  EXPECT_EQ(sync_gen(todo), 1);

  auto progress = set_status(todo, " In_Progress ");
  ASSERT_TRUE(progress);
  EXPECT_TRUE(progress->changed);
  EXPECT_EQ(progress->record.status, "in_progress");
  auto completed = set_status(todo, "completed");
  ASSERT_TRUE(completed);
  EXPECT_TRUE(completed->record.completed && completed->record.completed_at);
  const std::string first_stamp = *completed->record.completed_at;
  auto backlog = set_status(todo, "backlog");
  EXPECT_FALSE(backlog->record.completed_at);
  auto again = set_status(todo, "completed");
  ASSERT_TRUE(again->record.completed_at);
  EXPECT_GE(*again->record.completed_at, first_stamp);
  EXPECT_EQ(sync_gen(todo), 5);
}

TEST_F(TodoStatusTest, OnlyTheStatusSetterReportsReloadTimes) {
  const int64_t todo = insert_todo(1);
  override_todo_write_timings_switch(true);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(complete(todo));
  EXPECT_TRUE(set_status(todo, "backlog"));
  EXPECT_FALSE(set_status(todo, "nope")) << "a refused check writes no line";
  const std::string log = testing::internal::GetCapturedStderr();
  override_todo_write_timings_switch(std::nullopt);
  const size_t split = log.find('\n');
  ASSERT_NE(split, std::string::npos);
  const std::string completion = log.substr(0, split);
  const std::string setter = log.substr(split + 1);
  EXPECT_NE(completion.find("\"operation\":\"todo_complete\""), std::string::npos);
  EXPECT_NE(completion.find("\"blocker_hydration\":0,\"lock_owner_reads\":0,"
                            "\"postwrite_reloads\":0}"),
            std::string::npos);
  EXPECT_NE(setter.find("\"operation\":\"todo_set_status\""), std::string::npos);
  EXPECT_NE(setter.find("\"mutex_wait\":0,\"mutex_hold\":0,"), std::string::npos)
      << "its scope covers only the transaction";
  EXPECT_EQ(std::count(setter.begin(), setter.end(), '\n'), 1) << log;
}

}  // namespace
}  // namespace plax::agent_channels
