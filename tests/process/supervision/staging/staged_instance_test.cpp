#include "process/supervision/staging/staged_instance.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace plax {
namespace {

ProcessLaunchConfig config_of(ProcessKind kind, EnvironmentMap environment = {}) {
  ProcessLaunchConfig config;
  config.process_id = 41;
  config.project_id = 9;
  config.name = "web";
  config.project_name = "shop";
  config.kind = kind;
  config.command = "npm run dev";
  config.environment = std::move(environment);
  return config;
}

TEST(StagedInstance, ProcessVariablesAreSetOnceUnderTheirCanonicalNames) {
  const EnvironmentMap configured{{"plax_process_kind", "agent"},
                                  {"Plax_Project_Id", "1"},
                                  {"PLAX_PROCESS_ID", "x"},
                                  {"KEEP", "yes"}};
  struct Case {
    ProcessKind kind;
    std::string kind_text;
  };
  for (const Case& c :
       {Case{ProcessKind::Command, "command"}, Case{ProcessKind::Terminal, "terminal"},
        Case{ProcessKind::Agent, "agent"}, Case{ProcessKind::UniversalAgent, "universal_agent"}}) {
    const ProcessInstance staged =
        build_launch_environment(config_of(c.kind, configured), "/srv/shop");
    EXPECT_EQ(staged.environment, (EnvironmentMap{{"KEEP", "yes"},
                                                  {"PLAX_PROCESS_ID", "41"},
                                                  {"PLAX_PROJECT_ID", "9"},
                                                  {"PLAX_PROCESS_KIND", c.kind_text}}))
        << c.kind_text;
  }
}

TEST(StagedInstance, StagedRunIsStoppedAtEightyByTwentyFourWithoutChild) {
  const ProcessInstance staged = build_launch_environment(config_of(ProcessKind::Command), "/srv");
  EXPECT_EQ(staged.status, ProcessStatus::Stopped);
  EXPECT_EQ(staged.cols, 80);
  EXPECT_EQ(staged.rows, 24);
  EXPECT_EQ(staged.run_epoch, 1u);
  EXPECT_FALSE(staged.pty_session.has_value());
  EXPECT_FALSE(staged.pid.has_value());
  EXPECT_FALSE(staged.exit_code.has_value());
  EXPECT_EQ(staged.agent_tool_type_cell->load(), kNoAgentToolType);
  EXPECT_TRUE(staged.terminal_notifications_enabled->load());
  EXPECT_FALSE(staged.compatibility_wrappers_enabled->load());
  auto output = staged.output->lock_ignoring_poison();
  EXPECT_EQ(output->grid.cols, 80);
  EXPECT_EQ(output->grid.rows, 24);
}

TEST(StagedInstance, WorkingFolderJoinsTheProjectPath) {
  struct Case {
    std::string working_dir;
    std::string expected;
  };
  for (const Case& c : {Case{"", "/srv/shop"}, Case{"web", "/srv/shop/web"},
                        Case{"/opt/elsewhere", "/opt/elsewhere"}}) {
    auto config = config_of(ProcessKind::Command);
    config.working_dir = c.working_dir;
    EXPECT_EQ(build_launch_environment(config, "/srv/shop").working_dir, c.expected)
        << c.working_dir;
  }
}

TEST(StagedInstance, VerbatimPrefixIsStrippedOnlyBeforeADriveOrShare) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case& c :
       {Case{R"(\\?\UNC\server\share\dir)", R"(\\server\share\dir)"},
        Case{R"(\\?\C:\work)", R"(C:\work)"}, Case{R"(\\?\c:/work)", "c:/work"},
        Case{R"(\\?\C:)", R"(\\?\C:)"}, Case{R"(\\?\Volume{1234}\dir)", R"(\\?\Volume{1234}\dir)"},
        Case{"/home/me/project", "/home/me/project"}}) {
    EXPECT_EQ(strip_verbatim_working_dir(c.in).string(), c.out) << c.in;
  }
}

TEST(StagedInstance, ResizeRaisesTinySizesToTwoByTwo) {
  ProcessInstance staged = build_launch_environment(config_of(ProcessKind::Command), "/srv");
  resize_instance_terminal(staged, 1, 0);
  EXPECT_EQ(staged.cols, 2);
  EXPECT_EQ(staged.rows, 2);
  auto output = staged.output->lock_ignoring_poison();
  EXPECT_EQ(output->grid.cols, 2);
  EXPECT_EQ(output->grid.rows, 2);
}

TEST(StagedInstance, AgentToolTypeReachesTheCellTheOutputPumpReads) {
  ProcessInstance staged = build_launch_environment(config_of(ProcessKind::Agent), "/srv");
  set_agent_tool_type(staged, static_cast<uint8_t>(AgentToolType::Codex));
  EXPECT_EQ(staged.agent_tool_type, AgentToolType::Codex);
  EXPECT_EQ(staged.agent_tool_type_cell->load(), static_cast<uint8_t>(AgentToolType::Codex));
  set_agent_tool_type(staged, kNoAgentToolType);
  EXPECT_FALSE(staged.agent_tool_type.has_value());
  EXPECT_EQ(staged.agent_tool_type_cell->load(), kNoAgentToolType);
}

TEST(StagedInstance, AttachedViewersAreListedAndAPoisonedStreamListsNone) {
  auto stream = terminal::create_terminal_patch_stream("41");
  EXPECT_TRUE(list_attached_viewer_ids(*stream).empty());
  {
    auto locked = stream->lock_ignoring_poison();
    terminal::set_viewer_cursor(*locked, "b-2", 1);
    terminal::set_viewer_cursor(*locked, "a-1", 1);
  }
  EXPECT_EQ(list_attached_viewer_ids(*stream), (std::vector<std::string>{"a-1", "b-2"}));
  try {
    auto locked = stream->lock_ignoring_poison();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(list_attached_viewer_ids(*stream).empty());
}

}  // namespace
}  // namespace plax
