#include "process/manager/spawn_process_pty.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/log.hpp"
#include "process/instance/command_program_label.hpp"
#include "process/instance/pty_reaper.hpp"
#include "process/pty/pid_tracker/launch_identity_capture.hpp"
#include "process/pty/pty_launch.hpp"

namespace plax {
namespace {

std::expected<void, std::string> check_working_dir(const std::string& dir) {
  if (dir.empty()) return {};
  std::error_code error;
  const auto status = std::filesystem::status(dir, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return std::unexpected(fmt::format("failed to inspect working directory: {}", error.message()));
  }
  if (!std::filesystem::is_directory(status)) {
    return std::unexpected(std::string("working directory is not a directory"));
  }
  return {};
}

LaunchSpec launch_spec_of(const ProcessInstance& instance) {
  if (instance.structured_launch) return *instance.structured_launch;
  if (instance.kind == ProcessKind::Terminal) return TerminalShellLaunch{instance.command};
  return ShellCommandLaunch{instance.command};
}

}  // namespace

std::expected<void, std::string> spawn_process_pty(ProcessInstance& instance, int working_dir_fd) {
  if (instance.pty_session) {
    return std::unexpected(fmt::format("Process {} already has an attached PTY while status is {}",
                                       instance.process_id,
                                       process_status_log_name(instance.status)));
  }
  if (working_dir_fd < 0) {
    if (auto checked = check_working_dir(instance.working_dir); !checked) return checked;
  }
  // A child that outlives a kill goes to the reaper, so the reaper must be running before any
  // child is started.
  if (auto reaper = ensure_pty_reaper_coordinator(); !reaper) {
    return std::unexpected(reaper.error());
  }

  PtyLaunchRequest request;
  request.process_id = instance.process_id;
  request.env = instance.environment;
  if (instance.compatibility_wrappers_enabled->load()) {
    request.env["__PLAX_INTERNAL_COMPATIBILITY_WRAPPERS_ENABLED"] = "1";
  }
  request.spec = launch_spec_of(instance);
  request.working_dir = instance.working_dir;
  request.working_dir_fd = working_dir_fd;
  request.columns = instance.cols;
  request.rows = instance.rows;
  request.pipeline = instance.pipeline_steps;
  request.dark_background = instance.dark_background->load();

  begin_instance_run(instance);
  request.run_epoch = instance.output_run_epoch;
  log_line(
      fmt::format("Process {}", instance.process_id),
      fmt::format("Starting with PTY (kind={}, command={}, cwd={})",
                  process_kind_log_name(instance.kind), command_program_label(instance.command),
                  instance.working_dir.empty() ? "empty" : "set"));

  auto session = spawn_pty_child(request);
  if (!session) {
    record_run_failed(instance);
    return std::unexpected(session.error());
  }
  if (session->child.pid() <= 0) {
    const auto pid = session->child.pid();
    record_run_failed(instance);
    return std::unexpected(pid == 0 ? std::string("PTY child has no PID")
                                    : fmt::format("Invalid PID from PTY: {}", pid));
  }
  const pid_t pid = session->child.pid();
  record_run_spawned(instance, std::move(*session), capture_launch_identity(pid));
  return {};
}

}  // namespace plax
