#pragma once

// Read-only questions about one process that every front end and every start path asks:
// is it being closed or deleted, and what is it and what is it doing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "db/process_database.hpp"
#include "ops/process_ops/process_operation_error.hpp"
#include "process/manager/process_kind.hpp"
#include "process/manager/process_manager.hpp"

namespace plax {

/// Whether an agent closure has claimed the process or an ordinary deletion intent exists
/// for it.
DbResult<bool> is_process_deletion_pending(ProcessDatabase& database, int64_t process_id);

struct ProcessAgentStatus {
  /// "claude", "codex", "amp", "gemini", "opencode", "copilot", "kimi", "antigravity",
  /// "muse" or "generic".
  std::string tool_type;
};

struct ProcessStatusReport {
  int64_t process_id = 0;
  int64_t project_id = 0;
  std::string name;
  std::string command;
  ProcessKind kind = ProcessKind::Command;
  /// "Stopped", "Starting", "Running", "Stopping", "Exited" or "Failed".
  std::string status;
  std::optional<uint32_t> pid;
  std::optional<uint64_t> uptime_seconds;
  /// Agents only (not universal agents).
  std::optional<ProcessAgentStatus> agent;
};

/// The stored row of `process_id` in the caller's project with its live status.
std::expected<ProcessStatusReport, ProcessOperationError> get_process_status_op(
    ProcessDatabase& database, const ProcessManager& manager, int64_t project_id,
    int64_t process_id);

}  // namespace plax
