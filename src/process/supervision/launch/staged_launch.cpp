#include "process/supervision/launch/staged_launch.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "platform/directory_handle.hpp"
#include "process/instance/process_output_feed.hpp"
#include "process/instance/pty_reaper.hpp"
#include "process/manager/spawn_process_pty.hpp"
#include "process/supervision/launch_context/working_dir_handle.hpp"
#include "process/supervision/staging/staged_instance.hpp"
#include "process/terminal/grid_rebuild.hpp"

namespace plax {
namespace {

namespace fs = std::filesystem;

LaunchFailure failure(LaunchFailureKind kind, std::string text) {
  return LaunchFailure{kind, std::move(text), IoErrorKind::Other};
}

LaunchFailure inspection_failure(const IoError& error) {
  return LaunchFailure{LaunchFailureKind::Inspection,
                       fmt::format("failed to inspect working directory: {}", error.message),
                       error.kind};
}

/// The open working folder, checked: a folder, and inside the root when one is given.
std::expected<platform::UniqueFd, LaunchFailure> open_checked_working_dir(
    const fs::path& folder, const std::optional<fs::path>& canonical_root) {
  std::error_code error;
  const auto status = fs::status(folder, error);
  if (error) return std::unexpected(inspection_failure(IoError::from_errno(error.value())));
  if (!fs::is_directory(status)) {
    return std::unexpected(
        failure(LaunchFailureKind::NotADirectory, "working directory is not a directory"));
  }
  if (canonical_root) {
    auto handle = open_working_dir_within_root(folder, *canonical_root);
    if (!handle)
      return std::unexpected(failure(LaunchFailureKind::Other, handle.error().display()));
    return std::move(handle->folder);
  }
  auto opened = platform::open_directory(folder);
  if (!opened) return std::unexpected(inspection_failure(opened.error()));
  return std::move(*opened);
}

}  // namespace

std::expected<void, LaunchFailure> spawn_staged_instance(
    ProcessInstance& instance, const std::optional<std::filesystem::path>& canonical_root) {
  if (instance.status == ProcessStatus::Running) return {};
  if (instance.pty_session) {
    return std::unexpected(
        failure(LaunchFailureKind::AlreadyExists,
                fmt::format("Process {} already has an attached PTY while status is {}",
                            instance.process_id, process_status_log_name(instance.status))));
  }
  resize_instance_terminal(instance, instance.cols, instance.rows);

  platform::UniqueFd folder;
  if (!instance.working_dir.empty()) {
    auto checked = open_checked_working_dir(instance.working_dir, canonical_root);
    if (!checked) return std::unexpected(std::move(checked.error()));
    folder = std::move(*checked);
  }
  if (auto reaper = ensure_pty_reaper_coordinator(); !reaper) {
    return std::unexpected(failure(LaunchFailureKind::Other, reaper.error()));
  }
  {
    auto output = instance.output->lock_ignoring_poison();
    terminal::reset_terminal_grid(*output);
  }
  auto spawned = spawn_process_pty(instance, folder ? folder.get() : -1);
  if (!spawned) return std::unexpected(failure(LaunchFailureKind::Other, spawned.error()));
  return {};
}

void mark_launch_failed(ProcessInstance& instance, std::string_view text) {
  instance.status = ProcessStatus::Failed;
  instance.exit_code = -1;
  auto output = instance.output->lock();
  if (!output) return;
  terminal::reset_terminal_grid(**output);
  feed_process_output(**output, fmt::format("\x1b[33m{}\x1b[0m\r\n", text), true);
}

}  // namespace plax
