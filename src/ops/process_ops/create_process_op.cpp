#include "ops/process_ops/create_process_op.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "common/unicode_text.hpp"
#include "db/process_creation.hpp"
#include "ops/process_ops/spawn_arguments.hpp"

namespace plax {
namespace {

namespace fs = std::filesystem;

using OperationResult = std::expected<CreatedProcess, ProcessOperationError>;

/// The canonical folder a request names, relative paths taken under the project's folder.
std::expected<std::string, ProcessOperationError> canonical_working_dir(
    ProcessDatabase& database, int64_t project_id, const std::string& requested) {
  if (text::trim_white_space(requested).empty()) {
    return std::unexpected(
        ProcessOperationError::operation_message("working_dir must name an existing directory"));
  }
  auto project = find_project_for_process(database, project_id);
  if (!project) return std::unexpected(ProcessOperationError::operation_failed(project.error()));
  fs::path path(requested);
  if (!path.is_absolute()) path = fs::path(project->path) / path;
  std::error_code error;
  const fs::path canonical = fs::canonical(path, error);
  if (error) {
    return std::unexpected(ProcessOperationError::operation_message(
        fmt::format("working_dir '{}' is unavailable: {}", path.string(), error.message())));
  }
  const std::string text = text::utf8_lossy(canonical.native());
  if (!fs::is_directory(fs::status(canonical, error)) || error) {
    return std::unexpected(ProcessOperationError::operation_message(
        fmt::format("working_dir '{}' is not a directory", text)));
  }
  return text;
}

struct ResolvedCommand {
  ProcessKind kind = ProcessKind::Terminal;
  std::string command;
  std::optional<ResolvedAgentLaunch> agent;
};

std::expected<ResolvedCommand, ProcessOperationError> resolve_command(
    ProcessDatabase& database, const CreateProcessRequest& request) {
  if (std::holds_alternative<TerminalLaunch>(request.launch)) {
    auto command = resolve_terminal_command(database, request.project_id);
    if (!command) {
      return std::unexpected(ProcessOperationError::operation_failed(command.error().display()));
    }
    return ResolvedCommand{ProcessKind::Terminal, std::move(*command), std::nullopt};
  }
  if (auto checked = check_spawn_arguments(request.extra_args); !checked) {
    return std::unexpected(checked.error());
  }
  std::variant<AgentToolLaunch, AgentToolInstallationLaunch> agent_launch = AgentToolLaunch{};
  if (const auto* tool = std::get_if<AgentToolLaunch>(&request.launch)) {
    agent_launch = *tool;
  } else {
    agent_launch = std::get<AgentToolInstallationLaunch>(request.launch);
  }
  auto agent = resolve_agent_launch(database, request.project_id, agent_launch, request.extra_args);
  if (!agent) return std::unexpected(agent.error().to_operation_error());
  std::string command = agent->command;
  return ResolvedCommand{ProcessKind::Agent, std::move(command), std::move(*agent)};
}

std::string automatic_name(ProcessDatabase& database, int64_t project_id,
                           const ResolvedCommand& resolved) {
  if (!resolved.agent) {
    auto name = next_terminal_name(database, project_id);
    return name ? std::move(*name) : std::string("Terminal");
  }
  const std::string& base = resolved.agent->tool_name;
  auto name = with_process_database(database, [&](sqlite::Connection& connection) {
    return next_available_process_name(connection, project_id, base, 1);
  });
  return name ? std::move(*name) : base;
}

/// Fails unless the parent exists and neither it nor any process above it is closing;
/// gives back whether the parent is an agent.
DbResult<bool> check_parent(sqlite::Connection& connection, int64_t parent_id) {
  auto kind =
      connection.query_optional<std::string>("SELECT kind FROM processes WHERE id = ?1", parent_id);
  if (!kind) return std::unexpected(kind.error());
  if (!*kind) {
    return std::unexpected(ProcessDatabaseError::not_found(
        fmt::format("Parent process {} no longer exists", parent_id)));
  }
  // UNION drops repeated rows, so a cycle of parent links ends the walk.
  auto closing = connection.query_scalar<int64_t>(
      "WITH RECURSIVE chain(id) AS ("
      "  SELECT ?1"
      "  UNION SELECT p.parent_process_id FROM processes AS p JOIN chain ON p.id = chain.id"
      "  WHERE p.parent_process_id IS NOT NULL"
      ") SELECT EXISTS (SELECT 1 FROM process_closures AS c JOIN chain ON c.process_id = chain.id)",
      parent_id);
  if (!closing) return std::unexpected(closing.error());
  if (*closing != 0) {
    return std::unexpected(ProcessDatabaseError::validation(
        fmt::format("Parent process {} or one of its ancestors is closing", parent_id)));
  }
  return **kind == "agent" || **kind == "universal_agent";
}

struct InsertedRow {
  int64_t id = 0;
  bool parent_is_agent = false;
};

}  // namespace

std::expected<StoredProject, std::string> find_project_for_process(ProcessDatabase& database,
                                                                   int64_t project_id) {
  auto project = get_project(database, project_id);
  if (!project) return std::unexpected(project.error().display());
  if (!*project) return std::unexpected(std::string("Project not found"));
  return std::move(**project);
}

void emit_project_config_changed(const ProcessOperationContext& context, int64_t project_id,
                                 ProjectConfigChangedReason reason) {
  std::vector<MutationEffect> effects;
  push_mutation_effect(effects, ProjectConfigChanged{project_id, reason});
  for (const MutationEffect& effect : effects) emit_mutation_effect(effect, context.events);
}

OperationResult create_process_op(const ProcessOperationContext& context,
                                  CreateProcessRequest request) {
  ProcessDatabase& database = context.database;
  std::optional<std::string> working_dir;
  if (request.working_dir) {
    auto canonical = canonical_working_dir(database, request.project_id, *request.working_dir);
    if (!canonical) return std::unexpected(canonical.error());
    working_dir = std::move(*canonical);
  }

  auto resolved = resolve_command(database, request);
  if (!resolved) return std::unexpected(resolved.error());

  const std::string name =
      request.name ? *request.name : automatic_name(database, request.project_id, *resolved);
  const std::string_view kind_text = process_kind_text(resolved->kind);

  auto guard = database.lock_direct();
  if (!guard)
    return std::unexpected(ProcessOperationError::operation_failed(guard.error().display()));
  auto connection = guard->connection_or_error();
  if (!connection) {
    return std::unexpected(ProcessOperationError::operation_failed(connection.error().display()));
  }
  bool name_taken = false;
  auto inserted = sqlite::with_transaction(
      **connection, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& open) -> DbResult<InsertedRow> {
        InsertedRow row;
        if (request.parent_process_id) {
          auto parent_is_agent = check_parent(open, *request.parent_process_id);
          if (!parent_is_agent) return std::unexpected(parent_is_agent.error());
          row.parent_is_agent = *parent_is_agent;
        }
        auto collision =
            lookup_cross_kind_name_collision(open, request.project_id, name, kind_text, {});
        if (!collision) return std::unexpected(collision.error());
        if (*collision) {
          name_taken = true;
          return std::unexpected(ProcessDatabaseError::validation((*collision)->display()));
        }
        auto position = end_of_project_position(open, request.project_id);
        if (!position) return std::unexpected(position.error());
        // An agent that an agent spawned reports to its parent, not to the user.
        const bool quiet = resolved->kind == ProcessKind::Agent && row.parent_is_agent;
        const std::optional<int64_t> agent_tool_id =
            resolved->agent ? std::optional(resolved->agent->agent_tool_id) : std::nullopt;
        const std::optional<int64_t> installation_id =
            resolved->agent ? resolved->agent->installation_id : std::nullopt;
        auto ran = open.execute(
            "INSERT INTO processes (project_id, name, command, auto_start, auto_restart, in_yml, "
            "trusted, kind, agent_tool_id, agent_tool_installation_id, position, display_name, "
            "parent_process_id, working_dir, notification_level, notifications_enabled, "
            "notifications_muted) "
            "VALUES (?1, ?2, ?3, 0, 0, 0, 1, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
            request.project_id, name, resolved->command, kind_text, agent_tool_id, installation_id,
            *position, request.name, request.parent_process_id, working_dir, quiet ? "none" : "all",
            quiet ? 0 : 1, quiet ? 1 : 0);
        if (!ran) return std::unexpected(ran.error());
        row.id = open.last_insert_rowid();
        return row;
      });
  release_process_database(std::move(*guard));
  if (!inserted) {
    if (name_taken) return std::unexpected(ProcessOperationError::duplicate_process_name(name));
    return std::unexpected(ProcessOperationError::operation_failed(inserted.error().display()));
  }

  emit_project_config_changed(context, request.project_id,
                              ProjectConfigChangedReason::ProcessCreated);
  return CreatedProcess{inserted->id, name, inserted->parent_is_agent, resolved->kind,
                        resolved->agent ? std::optional(resolved->agent->tool_type) : std::nullopt};
}

}  // namespace plax
