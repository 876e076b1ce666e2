#pragma once

// A migrated agent-channels.db in a fresh temp folder with its store published, the way
// start-up leaves it, plus arrangement helpers that run on the store's own connection.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "database/agent_channels_state.hpp"
#include "database/agent_channels_store.hpp"
#include "support/temp_dir.hpp"

namespace plax::agent_channels::test {

class AgentChannelsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto initialized = init_agent_channels_db(state_, agent_channels_file(dir_.path()));
    ASSERT_TRUE(initialized) << initialized.error();
    auto store = agent_channels_store(state_);
    ASSERT_TRUE(store) << store.error();
    store_ = *store;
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

  /// Registers an actor row directly.
  void add_agent(std::string_view id) {
    exec("INSERT INTO agents (id, name) VALUES ('" + std::string(id) + "', 'Agent')");
  }

  plax::test::TempDir dir_;
  AgentChannelsState state_;
  std::shared_ptr<AgentChannelsStore> store_;
};

}  // namespace plax::agent_channels::test
