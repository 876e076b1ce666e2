#include "ops/queries/process_queries.hpp"

#include <gtest/gtest.h>

#include "process/instance/process_kill.hpp"
#include "process/instance/run/run_fixture.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

// Project 1: command 7, agent 8 with tool 10 ("codex"), agent 9 without a tool, universal
// agent 11, agent 12 whose tool 13 was deleted, agent 14 with an "open_code" tool 15.
class ProcessQueriesTest : public testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/tmp/one'), "
        "(2, 'two', '/tmp/two');"
        "INSERT INTO agent_tools (id, name, command, default_args, tool_type) VALUES "
        "(10, 'Codex', 'codex', '', 'codex'), (15, 'OC', 'oc', '', 'open_code');"
        "INSERT INTO processes (id, project_id, name, command, kind, agent_tool_id) VALUES "
        "(7, 1, 'web', 'npm start', 'command', NULL),"
        "(8, 1, 'coder', 'codex', 'agent', 10),"
        "(9, 1, 'plain', 'x', 'agent', NULL),"
        "(11, 1, 'uni', 'x', 'universal_agent', NULL),"
        "(12, 1, 'orphan', 'x', 'agent', NULL),"
        "(14, 1, 'oc', 'oc', 'agent', 15);"
        "UPDATE processes SET agent_tool_id = 13 WHERE id = 12;");
  }

  void TearDown() override {
    for (ProcessInstanceHandle& handle : started) {
      auto instance = handle->lock_ignoring_poison();
      if (instance->pid) kill_process_instance(*instance, KillWaitMode::Bounded);
    }
  }

  std::expected<ProcessStatusReport, ProcessOperationError> status(int64_t process_id,
                                                                   int64_t project = 1) {
    return get_process_status_op(db.handle(), manager, project, process_id);
  }

  bool pending(int64_t process_id) {
    auto answer = is_process_deletion_pending(db.handle(), process_id);
    EXPECT_TRUE(answer) << answer.error().display();
    return answer.value_or(false);
  }

  test::TestDatabase db;
  ProcessManager manager = new_process_manager();
  std::vector<ProcessInstanceHandle> started;
};

TEST_F(ProcessQueriesTest, AClosureRowOrADeletionIntentMakesTheDeletionPending) {
  EXPECT_FALSE(pending(7));
  db.exec(
      "INSERT INTO process_closures (process_id, root_process_id, descendant_policy) "
      "VALUES (8, 8, 'close_descendants');"
      "INSERT INTO ordinary_process_deletion_intents (process_id, project_id, project_path, "
      "process_name, process_kind, in_yml, remove_from_yml) VALUES "
      "(7, 1, '/tmp/one', 'web', 'command', 0, 1), (8, 1, '/tmp/one', 'coder', 'agent', 0, 1);");
  EXPECT_TRUE(pending(7));
  // Both records at once still count once.
  EXPECT_TRUE(pending(8));
  EXPECT_FALSE(pending(9));
  EXPECT_FALSE(pending(404));
}

TEST_F(ProcessQueriesTest, ThePendingCheckReportsAMissingConnection) {
  ProcessDatabase empty;
  auto answer = is_process_deletion_pending(empty, 7);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().display(), "Process database not initialized");
}

TEST_F(ProcessQueriesTest, AProcessThatNeverRanIsStoppedWithoutPidOrUptime) {
  auto report = status(7);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->name, "web");
  EXPECT_EQ(report->command, "npm start");
  EXPECT_EQ(report->kind, ProcessKind::Command);
  EXPECT_EQ(report->status, "Stopped");
  EXPECT_FALSE(report->pid);
  EXPECT_FALSE(report->uptime_seconds);
  EXPECT_FALSE(report->agent);
}

TEST_F(ProcessQueriesTest, StoredAgentsReportTheirToolTypeAndUniversalAgentsNone) {
  struct Case {
    int64_t process_id;
    std::optional<std::string> tool_type;
  };
  const Case cases[] = {
      {8, "codex"}, {9, "generic"}, {12, "generic"}, {14, "opencode"}, {11, std::nullopt}};
  for (const Case& c : cases) {
    auto report = status(c.process_id);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(report->agent.has_value(), c.tool_type.has_value()) << c.process_id;
    if (report->agent && c.tool_type) {
      EXPECT_EQ(report->agent->tool_type, *c.tool_type) << c.process_id;
    }
  }
  EXPECT_EQ(status(11)->kind, ProcessKind::UniversalAgent);
}

TEST_F(ProcessQueriesTest, RefusalsNameTheProcess) {
  auto elsewhere = status(7, 2);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), ProcessOperationError::process_out_of_scope(7));
  auto missing = status(404);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ProcessOperationError::process_no_longer_exists());
}

TEST_F(ProcessQueriesTest, ARunningProcessReportsItsLiveStatusAndPid) {
  ProcessInstanceHandle handle = test::start_instance(test::shell_config("echo ready; sleep 300"));
  test::pump_output_until(handle, "ready");
  manager.registry->insert(handle);
  started.push_back(handle);
  auto report = status(7);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->status, "Running");
  EXPECT_EQ(report->pid, handle->lock_ignoring_poison()->pid);
  EXPECT_TRUE(report->uptime_seconds);
}

}  // namespace
}  // namespace plax
