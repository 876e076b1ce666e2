#include "ops/process_ops/project_commands_op.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_database.hpp"

namespace plax {
namespace {

// Project 1, in list order: "api" (already running), "web" (starts), "raw" (not trusted),
// "docs" (trusted, not auto-start), "late" (the start path finds it untrusted), "bad" (its
// start fails), then a terminal and an agent that no bulk run touches.
class ProjectCommandsOpTest : public testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/p/one'), (2, 'two', '/p/two');"
        "INSERT INTO processes (id, project_id, name, command, kind, trusted, auto_start, "
        "  position) VALUES "
        "  (1, 1, 'api', 'a', 'command', 1, 1, 0), (2, 1, 'web', 'w', 'command', 1, 1, 1000),"
        "  (3, 1, 'raw', 'r', 'command', 0, 1, 2000), (4, 1, 'docs', 'd', 'command', 1, 0, 3000),"
        "  (5, 1, 'late', 'l', 'command', 1, 1, 4000), (6, 1, 'bad', 'b', 'command', 1, 1, 5000),"
        "  (7, 1, 'sh', 's', 'terminal', 1, 1, 6000), (8, 1, 'bot', 'c', 'agent', 1, 1, 7000),"
        "  (9, 2, 'x', 'x', 'command', 0, 1, 0);");
    outcomes = {
        {1, StartRefused{"Process already running: api"}},
        {2, StartedCommand{2, "web started"}},
        {4, StartedCommand{4, "docs started"}},
        {5,
         StartRefused{
             "Process 'late' is not trusted. Review and trust this process before starting."}},
        {6, StartRefused{"Process with id 6 has unsupported MCP spawn kind 'x'"}},
    };
    hosts.start_process = [this](int64_t id) {
      tried.push_back(id);
      auto found = outcomes.find(id);
      return found == outcomes.end() ? CommandStartOutcome{NothingToStart{}} : found->second;
    };
    hosts.stop_project_commands = [this](int64_t project_id) {
      stops.push_back(project_id);
      return ProjectCommandHosts::StopReport{{{1, "api"}}, {{6, "bad", "stop timed out"}}};
    };
  }

  ProcessOperationContext context() { return ProcessOperationContext{db.handle(), nullptr}; }

  test::TestDatabase db;
  ProjectCommandHosts hosts;
  std::map<int64_t, CommandStartOutcome> outcomes;
  std::vector<int64_t> tried;
  std::vector<int64_t> stops;
};

const ProjectStartReport kAllStarted{
    {{2, "web started"}, {4, "docs started"}},
    {{1, "api", false}, {3, "raw", true}, {5, "late", true}},
    {{6, "bad", "Process with id 6 has unsupported MCP spawn kind 'x'"}}};

TEST_F(ProjectCommandsOpTest, EveryCommandIsReportedInListOrder) {
  auto report = start_project_commands_op(context(), hosts, 1, false);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(*report, kAllStarted);
  // The untrusted command and the terminal and agent were never handed to the start path.
  EXPECT_EQ(tried, (std::vector<int64_t>{1, 2, 4, 5, 6}));
}

TEST_F(ProjectCommandsOpTest, AutoStartOnlyLeavesOtherCommandsUnlisted) {
  auto report = start_project_commands_op(context(), hosts, 1, true);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->started, (std::vector<StartedCommand>{{2, "web started"}}));
  EXPECT_EQ(tried, (std::vector<int64_t>{1, 2, 5, 6}));
}

TEST_F(ProjectCommandsOpTest, RestartStopsThenStartsTheTrustedCommands) {
  auto report = restart_project_commands(context(), hosts, 1);
  ASSERT_TRUE(report);
  EXPECT_EQ(stops, (std::vector<int64_t>{1}));
  EXPECT_EQ(report->stopped, (std::vector<std::pair<int64_t, std::string>>{{1, "api"}}));
  EXPECT_EQ(report->stop_failures, (std::vector<FailedCommand>{{6, "bad", "stop timed out"}}));
  EXPECT_EQ(report->start, kAllStarted);
}

TEST_F(ProjectCommandsOpTest, RestartOfOnlyUntrustedCommandsTouchesNothing) {
  auto report = restart_project_commands(context(), hosts, 2);
  ASSERT_TRUE(report);
  EXPECT_TRUE(stops.empty());
  EXPECT_TRUE(tried.empty());
  EXPECT_EQ(report->start.blocked, (std::vector<BlockedCommand>{{9, "x", true}}));
  // An unknown project is not an error: there is simply nothing to do.
  auto unknown = start_project_commands_op(context(), hosts, 404, false);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, ProjectStartReport{});
}

}  // namespace
}  // namespace plax
