#pragma once

// A todo store on a real agent-channels.db in a fresh temp folder. The file is copied from
// one migrated template per test program, so a test does not pay for the migrations.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent_channels/agent_channels_fixture.hpp"
#include "database/agent_channels_state.hpp"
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

class TodoFixture : public AgentChannelsFixture {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(migrated_template_file(), agent_channels_file(dir_.path()));
    AgentChannelsFixture::SetUp();
    add_agent("agent-a");
    add_agent("agent-b");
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
};

}  // namespace plax::agent_channels::test
