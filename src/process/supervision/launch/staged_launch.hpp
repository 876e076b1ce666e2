#pragma once

// Spawning a staged run into its pseudo terminal. The working folder the child starts in is
// the folder that was checked: it is opened once, its real path is checked against the
// project root, and the child changes into that open descriptor, so a link swapped between
// the check and the spawn cannot move the child.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"
#include "process/instance/process_instance.hpp"

namespace plax {

enum class LaunchFailureKind {
  AlreadyExists,
  NotADirectory,
  /// The working folder could not be inspected; `io_kind` says why.
  Inspection,
  Other,
};

struct LaunchFailure {
  LaunchFailureKind kind = LaunchFailureKind::Other;
  std::string text;
  IoErrorKind io_kind = IoErrorKind::Other;
};

/// Spawns the staged `instance` (owned by the caller alone): a running instance is left as it
/// is; one with a session attached is refused; the terminal is brought to the recorded size
/// and started over, the working folder opened and checked (inside `canonical_root` when one
/// is given), then the child is spawned in it and its pid validated. Refusals before the
/// spawn leave the instance as it was; a failed spawn leaves it failed without a child.
std::expected<void, LaunchFailure> spawn_staged_instance(
    ProcessInstance& instance, const std::optional<std::filesystem::path>& canonical_root);

/// Records a failed launch: status failed, exit code -1, and `text` in yellow on an
/// otherwise blank terminal (left alone when the terminal's lock is poisoned).
void mark_launch_failed(ProcessInstance& instance, std::string_view text);

}  // namespace plax
