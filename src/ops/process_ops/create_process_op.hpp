#pragma once

// The one operation that adds a terminal or agent process to a project for a program or an
// agent (the spawn tools and the spawn route): it checks the working folder, resolves what
// the process runs, chooses its name, checks its parent and inserts the row. The caller
// starts the process afterwards; nothing here starts or stops anything.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "db/process_kind.hpp"
#include "db/project_rows.hpp"
#include "ops/mutation_effects/mutation_effect.hpp"
#include "ops/process_ops/process_launch_resolution.hpp"
#include "ops/process_ops/process_operation_context.hpp"
#include "ops/process_ops/process_operation_error.hpp"

namespace plax {

struct CreateProcessRequest {
  int64_t project_id = 0;
  /// The process on whose behalf the new one is made.
  std::optional<int64_t> parent_process_id;
  ProcessLaunchChoice launch = TerminalLaunch{};
  /// Appended word by word to an agent's command; ignored for a terminal.
  std::vector<std::string> extra_args;
  std::optional<std::string> name;
  std::optional<std::string> working_dir;
};

struct CreatedProcess {
  int64_t process_id = 0;
  std::string name;
  /// A parent was given and it is an agent or a universal agent.
  bool parent_is_agent = false;
  ProcessKind kind = ProcessKind::Terminal;
  /// The resolved tool's type for an agent; the start step needs it.
  std::optional<AgentToolType> agent_tool_type;
};

std::expected<CreatedProcess, ProcessOperationError> create_process_op(
    const ProcessOperationContext& context, CreateProcessRequest request);

/// The project row for a process operation; "Project not found", or the database error's
/// text.
std::expected<StoredProject, std::string> find_project_for_process(ProcessDatabase& database,
                                                                   int64_t project_id);

/// Announces one `project-config-changed` of the project with `reason`.
void emit_project_config_changed(const ProcessOperationContext& context, int64_t project_id,
                                 ProjectConfigChangedReason reason);

}  // namespace plax
