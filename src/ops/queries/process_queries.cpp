#include "ops/queries/process_queries.hpp"

#include <array>

#include "db/process_kind.hpp"
#include "db/process_rows.hpp"
#include "process/manager/process_snapshot_store.hpp"

namespace plax {
namespace {

constexpr std::string_view kGenericToolType = "generic";

/// The status report's text of a tool type as stored or as the live runtime names it.
std::string status_tool_type(std::string_view stored) {
  if (stored == "open_code" || stored == "opencode") return "opencode";
  constexpr std::array<std::string_view, 9> kKnown = {
      "claude", "codex", "amp", "gemini", "copilot", "kimi", "antigravity", "muse", "generic"};
  for (std::string_view known : kKnown) {
    if (stored == known) return std::string(known);
  }
  return std::string(kGenericToolType);
}

/// The live record of the process; nothing without a runtime or with a poisoned lock.
std::optional<ProcessSnapshot> live_snapshot(const ProcessManager& manager, int64_t process_id) {
  std::optional<ProcessInstanceHandle> handle = manager.registry->get_process_instance(process_id);
  if (!handle) return std::nullopt;
  auto instance = (*handle)->lock();
  if (!instance) return std::nullopt;
  return snapshot_live_process(**instance, std::nullopt);
}

/// The stored tool type of `agent_tool_id`; "generic" when the tool is gone or unreadable.
std::string stored_tool_type(ProcessDatabase& database, int64_t agent_tool_id) {
  auto stored = with_process_database(database, [&](sqlite::Connection& connection) {
    return DbResult<std::optional<std::string>>(connection.query_optional<std::string>(
        "SELECT tool_type FROM agent_tools WHERE id = ?1", agent_tool_id));
  });
  if (!stored || !*stored) return std::string(kGenericToolType);
  return status_tool_type(**stored);
}

}  // namespace

DbResult<bool> is_process_deletion_pending(ProcessDatabase& database, int64_t process_id) {
  auto guard = lock_process_database(database);
  if (!guard) return std::unexpected(guard.error());
  auto connection = guard->connection_or_error();
  if (!connection) return std::unexpected(connection.error());
  auto pending =
      (*connection)
          ->query_scalar<int64_t>(
              "SELECT EXISTS (SELECT 1 FROM process_closures WHERE process_id = ?1 "
              "UNION ALL SELECT 1 FROM ordinary_process_deletion_intents WHERE process_id = ?1)",
              process_id);
  if (auto settled = guard->quarantine_if_in_transaction(); !settled) {
    return std::unexpected(settled.error());
  }
  if (!pending) return std::unexpected(pending.error());
  return *pending != 0;
}

std::expected<ProcessStatusReport, ProcessOperationError> get_process_status_op(
    ProcessDatabase& database, const ProcessManager& manager, int64_t project_id,
    int64_t process_id) {
  auto row = get_process_row(database, process_id);
  if (!row) return std::unexpected(ProcessOperationError::operation_failed(row.error().display()));
  if (!*row) return std::unexpected(ProcessOperationError::process_no_longer_exists());
  if ((*row)->project_id != project_id) {
    return std::unexpected(ProcessOperationError::process_out_of_scope(process_id));
  }

  ProcessStatusReport report;
  report.process_id = process_id;
  report.project_id = project_id;
  report.name = (*row)->name;
  report.command = (*row)->command;
  report.kind = parse_process_kind((*row)->kind).value_or(ProcessKind::Command);
  const std::optional<ProcessSnapshot> live = live_snapshot(manager, process_id);
  report.status =
      std::string(process_status_log_name(live ? live->status : ProcessStatus::Stopped));
  if (live) {
    report.pid = live->pid;
    report.uptime_seconds = live->uptime_seconds;
  }

  const bool agent = live ? live->kind == ProcessKind::Agent : (*row)->kind == "agent";
  if (agent) {
    ProcessAgentStatus status;
    if (live && live->pid && live->agent_tool_type) {
      status.tool_type = status_tool_type(agent_tool_type_wire_name(*live->agent_tool_type));
    } else if (!(*row)->agent_tool_id) {
      status.tool_type = std::string(kGenericToolType);
    } else {
      status.tool_type = stored_tool_type(database, *(*row)->agent_tool_id);
    }
    report.agent = std::move(status);
  }
  return report;
}

}  // namespace plax
