#include <gtest/gtest.h>

#include <string>

#include "agent_channels/todo_fixture.hpp"
#include "todo_db/todo_locks.hpp"

namespace plax::agent_channels {
namespace {

class TodoLocksTest : public test::TodoFixture {
 protected:
  std::string lock(int64_t todo, std::string_view actor, std::optional<uint64_t> ttl = std::nullopt,
                   int64_t project = 1) {
    auto done = todo_lock(store(), project, todo, actor, ttl);
    return done ? "ok" : done.error().display();
  }
  std::string unlock(int64_t todo, std::string_view actor, int64_t project = 1) {
    auto done = todo_unlock(store(), project, todo, actor);
    return done ? "ok" : done.error().display();
  }
  std::string lease_column(int64_t todo, std::string_view column) {
    return text("SELECT " + std::string(column) +
                " FROM lock_leases WHERE lock_key = 'todo:" + std::to_string(todo) + "'");
  }
  int64_t seconds_left(int64_t todo) {
    return scalar(
        "SELECT CAST(round((julianday(expires_at) - julianday('now')) * 86400) AS "
        "INTEGER) FROM lock_leases WHERE lock_key = 'todo:" +
        std::to_string(todo) + "'");
  }
};

TEST_F(TodoLocksTest, ASecondActorIsRefusedWhileTheLockHoldsAndAcceptedAfterExpiry) {
  const int64_t todo = insert_todo(1);
  const std::string before = updated_at(todo);
  ASSERT_EQ(lock(todo, " agent-a "), "ok");
  EXPECT_EQ(lease_column(todo, "owner_actor_id"), "agent-a");
  EXPECT_EQ(seconds_left(todo), 90);
  const std::string refusal = "todo " + std::to_string(todo) + " is locked by actor 'agent-a'";
  EXPECT_EQ(lock(todo, "agent-b"), refusal);
  EXPECT_EQ(unlock(todo, "agent-b"), refusal);
  EXPECT_EQ(lease_column(todo, "owner_actor_id"), "agent-a");

  // Once A's lease has lapsed, B takes the row over with a fresh acquisition time.
  exec(
      "UPDATE lock_leases SET acquired_at = '2000-01-01T00:00:00.000Z', "
      "expires_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 seconds')");
  EXPECT_EQ(lock(todo, "agent-b"), "ok");
  EXPECT_EQ(lease_column(todo, "owner_actor_id"), "agent-b");
  EXPECT_NE(lease_column(todo, "acquired_at"), "2000-01-01T00:00:00.000Z");
  EXPECT_EQ(unlock(todo, " agent-b "), "ok");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lock_leases"), 0);
  EXPECT_EQ(unlock(todo, "agent-a"), "ok") << "unlocking a free todo succeeds";
  EXPECT_EQ(updated_at(todo), before);
  EXPECT_EQ(sync_gen(todo), 1);
}

TEST_F(TodoLocksTest, RenewalKeepsTheAcquisitionTimeAndTakesTheNewLeaseTime) {
  const int64_t todo = insert_todo(1);
  ASSERT_EQ(lock(todo, "agent-a", 86400), "ok");
  exec("UPDATE lock_leases SET acquired_at = '2020-01-01T00:00:00.000Z'");
  ASSERT_EQ(lock(todo, "agent-a", 5), "ok");
  EXPECT_EQ(seconds_left(todo), 5);
  EXPECT_EQ(lease_column(todo, "acquired_at"), "2020-01-01T00:00:00.000Z");
  const std::string bounds = "lease_ttl_seconds must be between 1 and 86400";
  EXPECT_EQ(lock(todo, "agent-a", 0), bounds);
  EXPECT_EQ(lock(todo, "agent-a", 86401), bounds);
}

TEST_F(TodoLocksTest, RefusalsInOrderAndTheExpirySweep) {
  const int64_t todo = insert_todo(1);
  EXPECT_EQ(lock(0, "Bad", 0, 0), "project_id must be greater than 0");
  EXPECT_EQ(lock(0, "Bad", 0), "todo_id must be greater than 0");
  EXPECT_EQ(lock(todo, "Bad", 0), "actor_id must start with a lowercase letter or digit");
  EXPECT_EQ(lock(todo + 5, "nobody"), "actor_id 'nobody' was not found");
  EXPECT_EQ(lock(todo, "agent-a", std::nullopt, 2),
            "todo " + std::to_string(todo) + " was not found");
  EXPECT_EQ(unlock(todo, "agent-a", 2), "todo " + std::to_string(todo) + " was not found");

  exec(
      "INSERT INTO lock_leases (project_id, lock_key, owner_actor_id, expires_at) VALUES "
      "(5, 'named', 'agent-b', '2000-01-01T00:00:00.000Z')");
  lease(1, todo, "agent-b", 60);
  EXPECT_NE(lock(todo, "agent-a"), "ok");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lock_leases"), 2) << "a refused lock sweeps nothing";
  EXPECT_EQ(lock(insert_todo(1), "agent-a"), "ok");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lock_leases WHERE lock_key = 'named'"), 0);

  const int64_t completed = insert_todo(1, "completed");
  EXPECT_EQ(lock(completed, "agent-a"), "ok");
  EXPECT_EQ(unlock(completed, "agent-a"), "ok");
}

}  // namespace
}  // namespace plax::agent_channels
