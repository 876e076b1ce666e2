#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "process/supervision/saved_session/capped_backoff.hpp"
#include "process/supervision/saved_session/osc_title_switch.hpp"
#include "process/supervision/saved_session/saved_session_id.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

// Process 1 is a Claude agent launched through installation 20; process 2 a command.
class SavedSessionIdTest : public testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/p/one');"
        "INSERT INTO agent_tools (id, name, command, default_args, tool_type, tool_type_mode) "
        "  VALUES (10, 'Claude Code', 'claude', '', 'claude', 'manual');"
        "INSERT INTO agent_tool_installations (id, agent_tool_id, env_key, command, default_args) "
        "  VALUES (20, 10, 'native', '/usr/bin/claude', '');"
        "INSERT INTO processes (id, project_id, name, command, kind, agent_tool_id, "
        "  agent_tool_installation_id) VALUES (1, 1, 'agent', 'claude', 'agent', 10, 20);"
        "INSERT INTO processes (id, project_id, name, command, kind) "
        "  VALUES (2, 1, 'web', 'npm start', 'command');");
  }

  static AgentRuntimeIdentity launched() {
    return AgentRuntimeIdentity{10, 20, "claude",
                                AgentToolIdentityRow{"claude", "", "claude", "manual"},
                                AgentInstallationIdentityRow{10, "/usr/bin/claude", ""}};
  }

  SessionSaveOutcome save(std::string_view id, bool write = true, int64_t process = 1) {
    auto outcome = save_session_id_if_missing(db.handle(), process, id, launched(), write);
    EXPECT_TRUE(outcome) << outcome.error().display();
    return outcome.value_or(SessionSaveOutcome::NotStored);
  }

  std::string saved() {
    return db.text("SELECT coalesce(last_session_id, '<null>') FROM processes WHERE id = 1");
  }

  test::TestDatabase db;
};

TEST_F(SavedSessionIdTest, TheFirstIdIsStoredAndKept) {
  EXPECT_EQ(save("s-1", false), SessionSaveOutcome::NotStored);
  EXPECT_EQ(saved(), "<null>");
  EXPECT_EQ(save("s-1"), SessionSaveOutcome::Stored);
  EXPECT_EQ(save("s-1"), SessionSaveOutcome::AlreadySaved);
  EXPECT_EQ(save("s-1", false), SessionSaveOutcome::AlreadySaved);
  EXPECT_EQ(save("s-2"), SessionSaveOutcome::NotStored);
  EXPECT_EQ(saved(), "s-1");

  auto read = with_process_database(db.handle(), [](sqlite::Connection& connection) {
    return read_saved_session_id(connection, 1);
  });
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::optional<std::string>("s-1"));
  read = with_process_database(db.handle(), [](sqlite::Connection& connection) {
    return read_saved_session_id(connection, 99);
  });
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::nullopt);
}

TEST_F(SavedSessionIdTest, AChangedLaunchOrAnotherProcessStoresNothing) {
  db.exec("UPDATE agent_tool_installations SET default_args = '--fast' WHERE id = 20");
  EXPECT_EQ(save("s-1"), SessionSaveOutcome::NotStored);
  EXPECT_EQ(saved(), "<null>");
  EXPECT_EQ(save("s-1", true, 2), SessionSaveOutcome::NotStored);
  EXPECT_EQ(save("s-1", true, 99), SessionSaveOutcome::NotStored);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM processes WHERE last_session_id IS NOT NULL"), 0);
}

TEST_F(SavedSessionIdTest, AFailedWriteRollsBackAndReportsTheError) {
  db.exec(
      "CREATE TRIGGER refuse_session BEFORE UPDATE OF last_session_id ON processes "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto outcome = save_session_id_if_missing(db.handle(), 1, "s-1", launched(), true);
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().display().find("refused"), std::string::npos);
  db.exec("DROP TRIGGER refuse_session");
  // The connection is usable again: nothing was left open.
  EXPECT_EQ(save("s-1"), SessionSaveOutcome::Stored);
}

TEST(OscTitleSwitch, SetsTheLiveSwitchAndLeavesOthersAlone) {
  ProcessRegistry registry;
  EXPECT_TRUE(set_osc_title_updates_enabled(registry, 5, false));

  ProcessLaunchConfig config;
  config.process_id = 5;
  auto instance = new_process_instance_handle(config);
  auto flag = instance->lock_ignoring_poison()->osc_title_updates_enabled;
  ASSERT_TRUE(flag);
  registry.insert(instance);
  flag->store(true);
  EXPECT_TRUE(set_osc_title_updates_enabled(registry, 5, false));
  EXPECT_FALSE(flag->load());
  EXPECT_TRUE(set_osc_title_updates_enabled(registry, 5, true));
  EXPECT_TRUE(flag->load());

  instance->lock_ignoring_poison().poison();
  const auto poisoned = set_osc_title_updates_enabled(registry, 5, false);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().display(), "Process lock poisoned");
  EXPECT_TRUE(flag->load());
}

TEST(CappedBackoff, DoublesUpToTheCapAndCutsTheLastSleepToTheDeadline) {
  auto now = CappedBackoff::Clock::time_point{} + 1h;
  std::vector<std::chrono::milliseconds> slept;
  auto sleep = [&](CappedBackoff::Clock::duration d) {
    slept.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    now += d;
  };
  CappedBackoff backoff(10ms, now + 375ms, sleep, [&] { return now; });
  BackoffWait result = BackoffWait::Continue;
  while (result == BackoffWait::Continue) result = backoff.await_with_capped_backoff();
  EXPECT_EQ(result, BackoffWait::DeadlinePassed);
  using ms = std::chrono::milliseconds;
  EXPECT_EQ(slept, (std::vector<ms>{ms(10), ms(20), ms(40), ms(80), ms(100), ms(100), ms(25)}));

  slept.clear();
  CappedBackoff open_ended(70ms, std::nullopt, sleep, [&] { return now; });
  EXPECT_EQ(open_ended.await_with_capped_backoff(), BackoffWait::NoDeadline);
  EXPECT_EQ(open_ended.next_sleep(), 100ms);

  CappedBackoff huge(
      CappedBackoff::Clock::duration::max(), std::nullopt, [](auto) {}, [&] { return now; });
  EXPECT_EQ(huge.await_with_capped_backoff(), BackoffWait::NoDeadline);
  EXPECT_EQ(huge.next_sleep(), 100ms);
}

}  // namespace
}  // namespace plax
