#include <gtest/gtest.h>

#include <string>

#include "agent_channels/agent_channels_fixture.hpp"

namespace plax::agent_channels {
namespace {

class AgentChannelsSchemaTest : public test::AgentChannelsFixture {
 protected:
  /// The SQLite message of a statement expected to fail, or "ok".
  std::string outcome(std::string_view sql) {
    auto ran = with_agent_connection(store(), [&](sqlite::Connection& c) -> AgentResult<void> {
      if (auto done = c.exec(sql); !done)
        return std::unexpected(AgentChannelsError::sql(done.error()));
      return {};
    });
    return ran ? "ok" : ran.error().display();
  }
};

TEST_F(AgentChannelsSchemaTest, DeletedProjectFencesRefuseInsertsAndUpdatesButNotDeletes) {
  add_agent("a");
  exec(
      "INSERT INTO shared_kv (project_id, key, value, created_by_actor_id, updated_by_actor_id) "
      "VALUES (4, 'k', '1', 'a', 'a');"
      "INSERT INTO lock_leases (project_id, lock_key, owner_actor_id, expires_at) "
      "VALUES (4, 'k', 'a', 'z');"
      "INSERT INTO timers (project_id, owner_actor_id, body, due_at) VALUES (4, 'a', 'b', 'z');"
      "INSERT INTO scratchpad (project_id, name) VALUES (4, 'n');"
      "INSERT INTO scratchpad_entry (project_id, name) VALUES (4, 'n');"
      "INSERT INTO todos (project_id, title) VALUES (4, 't');"
      "INSERT INTO deleted_project_tombstones (project_id) VALUES (4);");
  const char* inserts[] = {
      "INSERT INTO shared_kv (project_id, key, value, created_by_actor_id, updated_by_actor_id) "
      "VALUES (4, 'k2', '1', 'a', 'a')",
      "INSERT INTO lock_leases (project_id, lock_key, owner_actor_id, expires_at) "
      "VALUES (4, 'k2', 'a', 'z')",
      "INSERT INTO timers (project_id, owner_actor_id, body, due_at) VALUES (4, 'a', 'b', 'z')",
      "INSERT INTO scratchpad (project_id, name) VALUES (4, 'n2')",
      "INSERT INTO scratchpad_entry (project_id, name) VALUES (4, 'n2')",
      "INSERT INTO todos (project_id, title) VALUES (4, 't2')",
  };
  for (const char* sql : inserts) {
    EXPECT_EQ(outcome(sql), "agent_channels_project_deleted") << sql;
  }
  for (const char* table :
       {"shared_kv", "lock_leases", "timers", "scratchpad", "scratchpad_entry", "todos"}) {
    EXPECT_EQ(outcome(std::string("UPDATE ") + table + " SET project_id = project_id"),
              "agent_channels_project_deleted")
        << table;
    EXPECT_EQ(outcome(std::string("DELETE FROM ") + table), "ok") << table;
  }
  // Another project is not fenced.
  EXPECT_EQ(outcome("INSERT INTO todos (project_id, title) VALUES (5, 't')"), "ok");
}

TEST_F(AgentChannelsSchemaTest, ConstraintsOfTheFinalSchema) {
  add_agent("a");
  exec(
      "INSERT INTO todos (id, project_id, title, locked_by) VALUES (1, 1, 'one', 'a');"
      "INSERT INTO todos (id, project_id, title, status) VALUES (2, 1, 'two', 'backlog');"
      "INSERT INTO todo_blockers (todo_id, blocker_id) VALUES (1, 2), (2, 1);"
      "INSERT INTO todo_comments (todo_id, author, body) VALUES (2, 'a', 'c');"
      "INSERT INTO timers (id, project_id, owner_actor_id, body, due_at) VALUES (1, 1, 'a', 'b', "
      "'z');"
      "INSERT INTO timer_delivery_outbox (timer_id, payload) VALUES (1, '{}');");
  EXPECT_EQ(outcome("INSERT INTO todos (project_id, title, status) VALUES (1, 't', 'done')"),
            "CHECK constraint failed: status IN ('open', 'in_progress', 'backlog', 'completed')");
  EXPECT_EQ(outcome("INSERT INTO todo_blockers (todo_id, blocker_id) VALUES (1, 1)"),
            "CHECK constraint failed: todo_id != blocker_id");
  EXPECT_EQ(outcome("UPDATE todos SET external_id = 'x' WHERE id IN (1, 2)"),
            "UNIQUE constraint failed: todos.project_id, todos.external_id");
  EXPECT_EQ(outcome("INSERT INTO todos (project_id, title) VALUES (1, 'n1'), (1, 'n2')"), "ok");
  EXPECT_EQ(outcome("DELETE FROM agents WHERE id = 'a'"), "FOREIGN KEY constraint failed");
  EXPECT_EQ(outcome("DELETE FROM timers"), "ok");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM timer_delivery_outbox"), 0);
  EXPECT_EQ(outcome("DELETE FROM agents WHERE id = 'a'"), "ok");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM todos WHERE locked_by IS NULL"), 4);
  EXPECT_EQ(outcome("DELETE FROM todos WHERE id = 2"), "ok");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM todo_blockers"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM todo_comments"), 0);
  EXPECT_EQ(outcome("INSERT INTO database_identity VALUES (2, 'a', 'b', 1)"),
            "CHECK constraint failed: singleton = 1");
  EXPECT_EQ(outcome("UPDATE database_identity SET generation = 0"),
            "CHECK constraint failed: generation > 0");
  EXPECT_EQ(outcome("UPDATE database_identity SET database_id = clone_detection_token"),
            "CHECK constraint failed: database_id <> clone_detection_token");
}

}  // namespace
}  // namespace plax::agent_channels
