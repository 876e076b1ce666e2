#include "ops/process_ops/process_operation_error.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ops/process_ops/agent_launch_resolution_error.hpp"

namespace plax {
namespace {

using E = ProcessOperationError;

struct Case {
  ProcessOperationError error;
  std::string text;
  int mcp;
  int http;
};

TEST(ProcessOperationError, EachVariantHasItsTextAndFrontEndClass) {
  const std::vector<Case> cases = {
      {E::process_no_longer_exists(), "Process no longer exists", -32602, 404},
      {E::process_not_found(7), "Process with id 7 not found", -32602, 404},
      {E::process_out_of_scope(7), "Process ID '7' not found in the requested project scope",
       -32602, 404},
      {E::list_processes_failed(3, "disk"), "Failed to list processes for project 3: disk", -32603,
       500},
      {E::cross_kind_name_collision("web", "command"),
       "Cannot create process 'web': name is used by an existing command process", -32602, 400},
      {E::process_not_trusted("web", false),
       "Process 'web' is not trusted. Review and trust this process before starting.", -32602, 403},
      {E::process_not_trusted("web", true),
       "Process 'web' is not trusted. Review and trust this process before restarting.", -32602,
       403},
      {E::command_process_not_closable("web"),
       "Process 'web' is a Plax command process and cannot be closed. Use stop_process or "
       "restart_process for command processes.",
       -32602, 400},
      {E::unsupported_for_kind("agent tree close", "agent processes", "command"),
       "agent tree close is only supported for agent processes (got 'command')", -32602, 400},
      {E::empty_process_name(), "Process name cannot be empty", -32602, 400},
      // The name goes between the quotes unchanged, quotes of its own included.
      {E::duplicate_process_name("it's"), "A process named 'it's' already exists", -32602, 400},
      {E::process_already_running("web"), "Process already running: web", -32602, 409},
      {E::running_delete_needs_confirmation("web", 4),
       "Process 'web' (4) is running; set confirm_stop_running=true to stop it and delete the "
       "process.",
       -32602, 409},
      {E::universal_agent_auto_rename_unsupported(),
       "automatic renaming is not supported for universal agents", -32602, 400},
      {E::agent_tool_not_found(9), "Agent tool with id 9 not found", -32602, 404},
      {E::agent_tool_disabled(9),
       "Agent tool with id 9 is disabled. Enable it before using spawn_process.", -32602, 400},
      {E::operation_message(""), "", -32602, 400},
      {E::operation_failed("Database error: locked"), "Database error: locked", -32603, 500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(c.error.mcp_error_code(), c.mcp) << c.text;
    EXPECT_EQ(c.error.http_status(), c.http) << c.text;
  }
}

TEST(AgentLaunchResolutionError, TextsAndTheirOperationErrors) {
  using A = AgentLaunchResolutionError;
  struct LaunchCase {
    AgentLaunchResolutionError error;
    std::string text;
    ProcessOperationError::Kind reported_as;
  };
  const std::vector<LaunchCase> cases = {
      {A::agent_tool_not_found(2), "Agent tool with id 2 not found", E::Kind::AgentToolNotFound},
      {A::agent_tool_disabled(2),
       "Agent tool with id 2 is disabled. Enable it before using spawn_process.",
       E::Kind::AgentToolDisabled},
      {A::installation_not_found(5), "Agent tool installation with id 5 not found",
       E::Kind::OperationMessage},
      {A::installation_disabled(5), "Agent tool installation with id 5 is disabled",
       E::Kind::OperationMessage},
      {A::installation_not_ready(5, "broken"),
       "Agent tool installation with id 5 is not ready (health: broken)",
       E::Kind::OperationMessage},
      {A::project_not_found(1), "Project 1 was not found", E::Kind::OperationMessage},
      {A::project_read_failed(1, "io"), "Failed to read project 1: io", E::Kind::OperationFailed},
      {A::execution_profile_not_found("wsl:X", 1),
       "Execution profile 'wsl:X' for project 1 was not found", E::Kind::OperationMessage},
      {A::execution_root_incompatible(1, "bad"),
       "Project 1 execution root is not compatible with its profile: bad",
       E::Kind::OperationMessage},
      {A::no_enabled_installation(2, 1, "windows"),
       "Agent tool 2 has no enabled installation for project 1 environment 'windows'",
       E::Kind::OperationMessage},
      {A::installation_environment_mismatch(5, "wsl:Debian", 1, "windows"),
       "Agent installation 5 targets environment 'wsl:Debian' but project 1 resolves to "
       "'windows'",
       E::Kind::OperationMessage},
      {A::execution_profiles_read_failed("x"), "Failed to read execution profiles: x",
       E::Kind::OperationFailed},
      {A::database(ProcessDatabaseError::not_initialized()), "Process database not initialized",
       E::Kind::OperationFailed},
  };
  for (const LaunchCase& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    const ProcessOperationError reported = c.error.to_operation_error();
    EXPECT_EQ(reported.kind(), c.reported_as) << c.text;
    EXPECT_EQ(reported.display(), c.text);
  }
}

}  // namespace
}  // namespace plax
