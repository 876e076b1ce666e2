#pragma once

// Starting, or stopping and starting again, every command process of one project. Each
// process's outcome is reported; only a failure to list the project's processes fails the
// whole run. Terminals and agents are never touched.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "ops/process_ops/process_operation_context.hpp"
#include "ops/process_ops/process_operation_error.hpp"

namespace plax {

/// A command the start path started; `record` is what it reports about the start.
struct StartedCommand {
  int64_t process_id = 0;
  std::string record;
  friend bool operator==(const StartedCommand&, const StartedCommand&) = default;
};
/// The start path found nothing to start.
struct NothingToStart {
  friend bool operator==(const NothingToStart&, const NothingToStart&) = default;
};
/// The start path refused; the text is its error's display text.
struct StartRefused {
  std::string message;
  friend bool operator==(const StartRefused&, const StartRefused&) = default;
};
using CommandStartOutcome = std::variant<StartedCommand, NothingToStart, StartRefused>;

/// What the host's process supervisor does for these operations.
struct ProjectCommandHosts {
  /// Starts one process through the ordinary start path.
  std::function<CommandStartOutcome(int64_t process_id)> start_process;
  /// Stops every command process of the project: (id, name) of those stopped and
  /// (id, name, message) of those that failed.
  struct StopReport {
    std::vector<std::pair<int64_t, std::string>> stopped;
    std::vector<std::tuple<int64_t, std::string, std::string>> failures;
  };
  std::function<StopReport(int64_t project_id)> stop_project_commands;
};

struct BlockedCommand {
  int64_t process_id = 0;
  std::string name;
  /// True: not trusted; false: already running.
  bool not_trusted = false;
  friend bool operator==(const BlockedCommand&, const BlockedCommand&) = default;
};

struct FailedCommand {
  int64_t process_id = 0;
  std::string name;
  std::string message;
  friend bool operator==(const FailedCommand&, const FailedCommand&) = default;
};

struct ProjectStartReport {
  std::vector<StartedCommand> started;
  std::vector<BlockedCommand> blocked;
  std::vector<FailedCommand> failures;
  friend bool operator==(const ProjectStartReport&, const ProjectStartReport&) = default;
};

struct ProjectRestartReport {
  std::vector<std::pair<int64_t, std::string>> stopped;
  std::vector<FailedCommand> stop_failures;
  ProjectStartReport start;
  friend bool operator==(const ProjectRestartReport&, const ProjectRestartReport&) = default;
};

/// Starts the project's trusted commands in list order (only those marked `auto_start`
/// when `only_auto_start`); untrusted ones are listed as blocked and never started.
std::expected<ProjectStartReport, ProcessOperationError> start_project_commands_op(
    const ProcessOperationContext& context, const ProjectCommandHosts& hosts, int64_t project_id,
    bool only_auto_start);

/// Stops the project's commands and starts its trusted ones again; a project without a
/// trusted command is left alone and its untrusted commands are listed as blocked.
std::expected<ProjectRestartReport, ProcessOperationError> restart_project_commands(
    const ProcessOperationContext& context, const ProjectCommandHosts& hosts, int64_t project_id);

}  // namespace plax
