#include "ops/process_ops/process_launch_resolution.hpp"

#include "execution_profiles/command_line_text.hpp"
#include "execution_profiles/project_execution_context.hpp"
#include "ops/process_ops/spawn_arguments.hpp"

namespace plax {
namespace {

struct AgentToolRow {
  std::string name;
  std::string command;
  std::string default_args;
  std::string tool_type;
  bool enabled = false;
};

struct InstallationRow {
  int64_t id = 0;
  int64_t agent_tool_id = 0;
  std::string env_key;
  std::string command;
  std::string default_args;
  bool enabled = false;
  std::string health;
};

constexpr std::string_view kInstallationColumns =
    "SELECT id, agent_tool_id, env_key, command, default_args, enabled, health_status "
    "FROM agent_tool_installations ";

InstallationRow read_installation(const sqlite::Statement& row) {
  return InstallationRow{row.column_int64(0), row.column_int64(1), row.column_text(2),
                         row.column_text(3),  row.column_text(4),  row.column_int64(5) != 0,
                         row.column_text(6)};
}

DbResult<std::optional<AgentToolRow>> load_agent_tool_row(ProcessDatabase& database,
                                                          int64_t agent_tool_id) {
  return with_process_database(
      database, [&](sqlite::Connection& connection) -> DbResult<std::optional<AgentToolRow>> {
        auto rows = connection.query_all(
            "SELECT name, command, default_args, tool_type, enabled FROM agent_tools "
            "WHERE id = ?1",
            [](const sqlite::Statement& row) {
              return AgentToolRow{row.column_text(0), row.column_text(1), row.column_text(2),
                                  row.column_text(3), row.column_int64(4) != 0};
            },
            agent_tool_id);
        if (!rows) return std::unexpected(rows.error());
        if (rows->empty()) return std::optional<AgentToolRow>{};
        return std::optional(std::move(rows->front()));
      });
}

template <typename... Args>
DbResult<std::optional<InstallationRow>> load_installation(ProcessDatabase& database,
                                                           std::string_view where,
                                                           const Args&... args) {
  return with_process_database(
      database, [&](sqlite::Connection& connection) -> DbResult<std::optional<InstallationRow>> {
        auto rows = connection.query_all(std::string(kInstallationColumns) + std::string(where),
                                         read_installation, args...);
        if (!rows) return std::unexpected(rows.error());
        if (rows->empty()) return std::optional<InstallationRow>{};
        return std::optional(std::move(rows->front()));
      });
}

AgentLaunchResolutionError from_profile_error(const ExecutionProfileError& error,
                                              int64_t project_id) {
  switch (error.kind()) {
    case ExecutionProfileError::Kind::ProjectNotFound:
      return AgentLaunchResolutionError::project_not_found(project_id);
    case ExecutionProfileError::Kind::ProjectRead:
      return AgentLaunchResolutionError::project_read_failed(project_id, error.message());
    case ExecutionProfileError::Kind::ProfileNotFound:
      return AgentLaunchResolutionError::execution_profile_not_found(error.subject(), project_id);
    case ExecutionProfileError::Kind::ProfilesRead:
      return AgentLaunchResolutionError::execution_profiles_read_failed(error.message());
    case ExecutionProfileError::Kind::MissingEnvKey:
    case ExecutionProfileError::Kind::InvalidProjectPath:
      break;
  }
  return AgentLaunchResolutionError::execution_root_incompatible(project_id, error.display());
}

/// The environment key the project's processes run in ("windows" for the host, the
/// distribution's key for WSL).
std::expected<std::string, AgentLaunchResolutionError> project_environment(
    ProcessDatabase& database, int64_t project_id) {
  auto resolution = load_project_execution_profile(database, project_id);
  if (!resolution) return std::unexpected(from_profile_error(resolution.error(), project_id));
  if (resolution->profile.profile) return resolution->profile.profile->envKey;
  return std::string("windows");
}

std::string base_command(std::string_view command, std::string_view default_args) {
  std::string line(command);
  if (default_args.find_first_not_of(" \t") != std::string_view::npos) {
    line.push_back(' ');
    line += default_args;
  }
  return line;
}

}  // namespace

AgentToolType parse_agent_tool_type(std::string_view text) {
  for (uint8_t byte = 0; byte <= static_cast<uint8_t>(AgentToolType::Generic); ++byte) {
    const auto type = static_cast<AgentToolType>(byte);
    if (agent_tool_type_wire_name(type) == text) return type;
  }
  return AgentToolType::Generic;
}

std::expected<ResolvedAgentLaunch, AgentLaunchResolutionError> resolve_agent_launch(
    ProcessDatabase& database, int64_t project_id,
    std::variant<AgentToolLaunch, AgentToolInstallationLaunch> launch,
    std::span<const std::string> extra_args) {
  std::optional<InstallationRow> installation;
  int64_t agent_tool_id = 0;
  if (const auto* by_installation = std::get_if<AgentToolInstallationLaunch>(&launch)) {
    auto row = load_installation(database, "WHERE id = ?1", by_installation->installation_id);
    if (!row) return std::unexpected(AgentLaunchResolutionError::database(row.error()));
    const int64_t id = by_installation->installation_id;
    if (!*row) return std::unexpected(AgentLaunchResolutionError::installation_not_found(id));
    if (!(*row)->enabled) {
      return std::unexpected(AgentLaunchResolutionError::installation_disabled(id));
    }
    if ((*row)->health == "missing" || (*row)->health == "broken") {
      return std::unexpected(
          AgentLaunchResolutionError::installation_not_ready(id, (*row)->health));
    }
    installation = std::move(*row);
    agent_tool_id = installation->agent_tool_id;
  } else {
    agent_tool_id = std::get<AgentToolLaunch>(launch).agent_tool_id;
  }

  auto tool = load_agent_tool_row(database, agent_tool_id);
  if (!tool) return std::unexpected(AgentLaunchResolutionError::database(tool.error()));
  if (!*tool)
    return std::unexpected(AgentLaunchResolutionError::agent_tool_not_found(agent_tool_id));
  if (!(*tool)->enabled) {
    return std::unexpected(AgentLaunchResolutionError::agent_tool_disabled(agent_tool_id));
  }

  auto environment = project_environment(database, project_id);
  if (!environment) return std::unexpected(environment.error());
  if (installation) {
    if (installation->env_key != *environment) {
      return std::unexpected(AgentLaunchResolutionError::installation_environment_mismatch(
          installation->id, installation->env_key, project_id, *environment));
    }
  } else {
    auto row = load_installation(
        database, "WHERE agent_tool_id = ?1 AND env_key = ?2 AND enabled = 1 ORDER BY id LIMIT 1",
        agent_tool_id, *environment);
    if (!row) return std::unexpected(AgentLaunchResolutionError::database(row.error()));
    if (!*row) {
      return std::unexpected(AgentLaunchResolutionError::no_enabled_installation(
          agent_tool_id, project_id, *environment));
    }
    installation = std::move(*row);
  }

  return ResolvedAgentLaunch{
      agent_tool_id, installation->id,
      append_spawn_arguments(base_command(installation->command, installation->default_args),
                             extra_args),
      std::move((*tool)->name), parse_agent_tool_type((*tool)->tool_type)};
}

std::expected<std::string, ExecutionProfileError> resolve_terminal_command(
    ProcessDatabase& database, int64_t project_id) {
  auto resolution = load_project_execution_profile(database, project_id);
  if (!resolution) return std::unexpected(resolution.error());
  if (resolution->profile.profile) {
    return join_command_line(resolution->profile.profile->command,
                             resolution->profile.profile->args);
  }
  return std::unexpected(ExecutionProfileError::profile_not_found(resolution->profile.missing_id));
}

}  // namespace plax
