#pragma once

// What a new terminal or agent process will run: the project's terminal shell under its
// execution profile, or an agent tool's launch command through one of its installations.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "db/process_database.hpp"
#include "execution_profiles/execution_profile_error.hpp"
#include "ops/process_ops/agent_launch_resolution_error.hpp"
#include "process/manager/process_kind.hpp"

namespace plax {

/// Launch through an agent tool, its installation for the project's environment.
struct AgentToolLaunch {
  int64_t agent_tool_id = 0;
};
/// Launch through one named installation of an agent tool.
struct AgentToolInstallationLaunch {
  int64_t installation_id = 0;
};
/// The project's terminal shell.
struct TerminalLaunch {};

using ProcessLaunchChoice =
    std::variant<AgentToolLaunch, AgentToolInstallationLaunch, TerminalLaunch>;

struct ResolvedAgentLaunch {
  int64_t agent_tool_id = 0;
  std::optional<int64_t> installation_id;
  /// The installation's command and default arguments, then the extra arguments quoted
  /// one by one.
  std::string command;
  std::string tool_name;
  AgentToolType tool_type = AgentToolType::Generic;
};

/// The tool type of an `agent_tools.tool_type` text ("claude", "open_code", ...); Generic for
/// any other text.
AgentToolType parse_agent_tool_type(std::string_view text);

/// Resolves an agent launch for the project. `extra_args` must have passed
/// `check_spawn_arguments`.
std::expected<ResolvedAgentLaunch, AgentLaunchResolutionError> resolve_agent_launch(
    ProcessDatabase& database, int64_t project_id,
    std::variant<AgentToolLaunch, AgentToolInstallationLaunch> launch,
    std::span<const std::string> extra_args);

/// The command line of the project's terminal shell.
std::expected<std::string, ExecutionProfileError> resolve_terminal_command(
    ProcessDatabase& database, int64_t project_id);

}  // namespace plax
