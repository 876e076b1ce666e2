#pragma once

// The record a requester passes for one managed process: what the process registry knows about
// it at one moment, taken under the process's lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "process/manager/process_kind.hpp"

namespace plax {

/// Life-cycle status of a managed process; the numbers are part of the wire format.
enum class ProcessStatus : uint8_t {
  Stopped = 0,
  Starting = 1,
  Running = 2,
  Stopping = 3,
  Exited = 4,
  Failed = 5,
};

/// True while the process may hold operating-system processes (starting, running, stopping).
constexpr bool process_status_is_live(ProcessStatus status) {
  return status == ProcessStatus::Starting || status == ProcessStatus::Running ||
         status == ProcessStatus::Stopping;
}

/// "stopped", "starting", ...: the status in JSON and on the wire.
constexpr std::string_view process_status_wire_name(ProcessStatus status) {
  constexpr std::string_view kNames[] = {"stopped",  "starting", "running",
                                         "stopping", "exited",   "failed"};
  const auto index = static_cast<uint8_t>(status);
  return index < std::size(kNames) ? kNames[index] : std::string_view("stopped");
}

/// "Stopped", "Starting", ...: the status in log lines.
constexpr std::string_view process_status_log_name(ProcessStatus status) {
  constexpr std::string_view kNames[] = {"Stopped",  "Starting", "Running",
                                         "Stopping", "Exited",   "Failed"};
  const auto index = static_cast<uint8_t>(status);
  return index < std::size(kNames) ? kNames[index] : std::string_view("Stopped");
}

/// One managed process as the registry saw it: the record the desktop reports.
struct ProcessSnapshot {
  int64_t id = 0;
  std::optional<uint32_t> pid;
  std::optional<uint32_t> pgid;
  std::optional<uint64_t> run_epoch;
  ProcessStatus status = ProcessStatus::Stopped;

  std::string name;
  int64_t project_id = 0;
  std::string command;
  std::string working_directory;
  std::optional<int32_t> exit_code;
  bool auto_restart = false;
  bool has_terminal_document = false;
  bool trusted = false;
  bool notifications_enabled = false;
  /// The instance's notification level byte.
  uint8_t notification_level = 0;
  ProcessKind kind = ProcessKind::Command;
  std::optional<int64_t> agent_tool_id;
  std::optional<int64_t> agent_tool_installation_id;
  std::optional<AgentToolType> agent_tool_type;
  bool skip_stop_confirm = false;
  bool favorite = false;
  bool osc_title_updates_enabled = false;
  std::optional<int64_t> parent_process_id;
  std::optional<std::string> display_name;
  std::optional<std::string> osc_title;
  std::optional<std::string> fallback_summary;
  std::optional<std::string> last_session_id;
  std::optional<std::string> exact_resume_command;

  // The statistics group: within one run a sample is never replaced by an older one.
  std::optional<float> cpu_percent;
  std::optional<uint64_t> memory_bytes;
  std::optional<uint32_t> active_subprocess_count;
  std::optional<uint64_t> uptime_seconds;
  std::optional<uint64_t> stats_revision;

  friend bool operator==(const ProcessSnapshot&, const ProcessSnapshot&) = default;
};

}  // namespace plax
