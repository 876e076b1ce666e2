#include "ops/process_ops/project_commands_op.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "db/process_rows.hpp"

namespace plax {
namespace {

constexpr std::string_view kAlreadyRunningPrefix = "Process already running: ";
constexpr std::string_view kNotTrustedPrefix = "Process '";
constexpr std::string_view kNotTrustedSuffix =
    "' is not trusted. Review and trust this process before starting.";

/// The process name of the start path's refusal of an untrusted process, if it is one.
std::optional<std::string> untrusted_name(std::string_view message) {
  if (!message.starts_with(kNotTrustedPrefix) || !message.ends_with(kNotTrustedSuffix) ||
      message.size() < kNotTrustedPrefix.size() + kNotTrustedSuffix.size()) {
    return std::nullopt;
  }
  message.remove_prefix(kNotTrustedPrefix.size());
  message.remove_suffix(kNotTrustedSuffix.size());
  return std::string(message);
}

std::expected<std::vector<ProcessRow>, ProcessOperationError> project_commands(
    ProcessDatabase& database, int64_t project_id) {
  auto rows = list_project_processes(database, project_id);
  if (!rows)
    return std::unexpected(ProcessOperationError::operation_failed(rows.error().display()));
  std::erase_if(*rows, [](const ProcessRow& row) { return row.kind != "command"; });
  return std::move(*rows);
}

void sort_outcome(const ProcessRow& row, CommandStartOutcome outcome, ProjectStartReport& report) {
  if (auto* started = std::get_if<StartedCommand>(&outcome)) {
    report.started.push_back(std::move(*started));
    return;
  }
  if (std::holds_alternative<NothingToStart>(outcome)) return;
  std::string& message = std::get<StartRefused>(outcome).message;
  if (message.starts_with(kAlreadyRunningPrefix)) {
    report.blocked.push_back(BlockedCommand{row.id, row.name, false});
  } else if (auto name = untrusted_name(message)) {
    report.blocked.push_back(BlockedCommand{row.id, std::move(*name), true});
  } else {
    report.failures.push_back(FailedCommand{row.id, row.name, std::move(message)});
  }
}

}  // namespace

std::expected<ProjectStartReport, ProcessOperationError> start_project_commands_op(
    const ProcessOperationContext& context, const ProjectCommandHosts& hosts, int64_t project_id,
    bool only_auto_start) {
  auto rows = project_commands(context.database, project_id);
  if (!rows) return std::unexpected(rows.error());
  ProjectStartReport report;
  for (const ProcessRow& row : *rows) {
    if (only_auto_start && !row.auto_start) continue;
    if (!row.trusted) {
      report.blocked.push_back(BlockedCommand{row.id, row.name, true});
      continue;
    }
    sort_outcome(row, hosts.start_process(row.id), report);
  }
  return report;
}

std::expected<ProjectRestartReport, ProcessOperationError> restart_project_commands(
    const ProcessOperationContext& context, const ProjectCommandHosts& hosts, int64_t project_id) {
  auto rows = project_commands(context.database, project_id);
  if (!rows) return std::unexpected(rows.error());
  ProjectRestartReport report;
  if (std::ranges::none_of(*rows, &ProcessRow::trusted)) {
    for (const ProcessRow& row : *rows) {
      report.start.blocked.push_back(BlockedCommand{row.id, row.name, true});
    }
    return report;
  }
  ProjectCommandHosts::StopReport stopped = hosts.stop_project_commands(project_id);
  report.stopped = std::move(stopped.stopped);
  for (auto& [id, name, message] : stopped.failures) {
    report.stop_failures.push_back(FailedCommand{id, std::move(name), std::move(message)});
  }
  auto started = start_project_commands_op(context, hosts, project_id, false);
  if (!started) return std::unexpected(started.error());
  report.start = std::move(*started);
  return report;
}

}  // namespace plax
