#pragma once

// A todo store on a real agent-channels.db in a fresh temp folder. The file is copied from
// one migrated template per test program, so a test does not pay for the migrations.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "database/agent_channels_state.hpp"
#include "database/agent_channels_store.hpp"
#include "support/temp_dir.hpp"

namespace plax::agent_channels::test {

/// The migrated template file, made on first use.
inline const std::filesystem::path& migrated_template_file() {
  static plax::test::TempDir folder;
  static const std::filesystem::path file = [] {
    const std::filesystem::path path = agent_channels_file(folder.path());
    AgentChannelsState state;
    auto initialized = init_agent_channels_db(state, path);
    EXPECT_TRUE(initialized) << initialized.error();
    return path;  // the state closes its connection here, which checkpoints the WAL
  }();
  return file;
}

class TodoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto path = agent_channels_file(dir_.path());
    std::filesystem::copy_file(migrated_template_file(), path);
    auto initialized = init_agent_channels_db(state_, path);
    ASSERT_TRUE(initialized) << initialized.error();
    auto store = agent_channels_store(state_);
    ASSERT_TRUE(store) << store.error();
    store_ = *store;
    add_agent("agent-a");
    add_agent("agent-b");
  }

  AgentChannelsStore& store() { return *store_; }

  void exec(std::string_view sql) {
    auto ran = with_agent_connection(
        store(), [&](sqlite::Connection& c) -> AgentResult<void> { return agent_exec(c, sql); });
    ASSERT_TRUE(ran) << ran.error().display() << "\n" << sql;
  }

  int64_t scalar(std::string_view sql) {
    auto value = with_agent_connection(store(), [&](sqlite::Connection& c) -> AgentResult<int64_t> {
      auto read = c.query_scalar<int64_t>(sql);
      if (!read) return std::unexpected(map_agent_channels_sql_error(read.error()));
      return *read;
    });
    EXPECT_TRUE(value) << value.error().display() << "\n" << sql;
    return value ? *value : -1;
  }

  std::string text(std::string_view sql) {
    auto value =
        with_agent_connection(store(), [&](sqlite::Connection& c) -> AgentResult<std::string> {
          auto read = c.query_scalar<std::string>(sql);
          if (!read) return std::unexpected(map_agent_channels_sql_error(read.error()));
          return *read;
        });
    EXPECT_TRUE(value) << value.error().display() << "\n" << sql;
    return value ? *value : std::string();
  }

  void add_agent(std::string_view id, std::string_view name = "Agent") {
    exec("INSERT INTO agents (id, name) VALUES ('" + std::string(id) + "', '" + std::string(name) +
         "')");
  }

  /// Inserts a todo row directly and returns its id.
  int64_t insert_todo(int64_t project_id, std::string_view status = "open",
                      std::string_view tags = "[]") {
    exec("INSERT INTO todos (project_id, title, status, tags, completed_at) VALUES (" +
         std::to_string(project_id) + ", 'task', '" + std::string(status) + "', '" +
         std::string(tags) + "', " +
         (status == "completed" ? "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')" : "NULL") + ")");
    return scalar("SELECT MAX(id) FROM todos");
  }

  void block(int64_t todo_id, int64_t blocker_id) {
    exec("INSERT INTO todo_blockers (todo_id, blocker_id) VALUES (" + std::to_string(todo_id) +
         ", " + std::to_string(blocker_id) + ")");
  }

  /// A lease on the todo's edit lock; negative seconds make it expired.
  void lease(int64_t project_id, int64_t todo_id, std::string_view owner, int seconds) {
    exec(
        "INSERT OR REPLACE INTO lock_leases (project_id, lock_key, owner_actor_id, expires_at) "
        "VALUES (" +
        std::to_string(project_id) + ", 'todo:" + std::to_string(todo_id) + "', '" +
        std::string(owner) + "', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '" +
        std::to_string(seconds) + " seconds'))");
  }

  int64_t sync_gen(int64_t todo_id) {
    return scalar("SELECT sync_gen FROM todos WHERE id = " + std::to_string(todo_id));
  }
  std::string updated_at(int64_t todo_id) {
    return text("SELECT updated_at FROM todos WHERE id = " + std::to_string(todo_id));
  }

  plax::test::TempDir dir_;
  AgentChannelsState state_;
  std::shared_ptr<AgentChannelsStore> store_;
};

}  // namespace plax::agent_channels::test
