#pragma once

// Starting and stopping short-lived child processes on Linux: an explicit
// environment, standard streams from the null device or pipes, every other
// descriptor closed, and each child the leader of its own session and process
// group so that it and everything it starts can be signalled together.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/io_error.hpp"
#include "platform/unique_fd.hpp"

namespace plax::platform {

/// Where one standard stream of a child goes.
enum class StdioMode { Null, Pipe, Inherit };

/// A command prepared by its caller; the launcher applies it unchanged.
struct ChildCommand {
  std::string program;
  std::vector<std::string> args;
  /// Variables set on top of the environment (a later entry with the same name wins).
  std::vector<std::pair<std::string, std::string>> env;
  /// When false the child sees only `env`.
  bool inherit_environment = true;
  std::optional<std::string> working_dir;
  StdioMode stdin_mode = StdioMode::Null;
  StdioMode stdout_mode = StdioMode::Null;
  StdioMode stderr_mode = StdioMode::Null;
};

/// A started child. It stays un-reaped until `reap()`, so that its pid, which is
/// also its process group id, cannot be handed to another process while this
/// object may still signal the group. Destroying an un-reaped child kills its
/// group and reaps it.
class ChildProcess {
 public:
  /// Starts `command`. A bare program name is looked up in the `PATH` of the
  /// child's environment, absolute folders only.
  static std::expected<ChildProcess, IoError> spawn(const ChildCommand& command);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool reaped() const { return reaped_; }

  /// The read ends of the piped output streams (invalid when not piped or already taken).
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  /// The exit code once the child has ended, or nothing while it runs. Does not reap.
  std::expected<std::optional<uint32_t>, IoError> try_wait();

  /// Blocks until the child ends or `timeout` passes; true when it has ended.
  std::expected<bool, IoError> wait_for_exit(std::chrono::milliseconds timeout);

  /// Sends `signal_number` to every process of the child's group.
  std::expected<void, IoError> signal_group(int signal_number);

  /// True while some process other than the child itself is alive in the child's group.
  bool group_has_other_live_members() const;

  /// Waits without a time limit for the child to end, reaps it and returns its exit code.
  std::expected<uint32_t, IoError> reap();

  /// SIGTERM to the group, up to `grace` for the group to end, then SIGKILL to
  /// whatever is left of it, then reaps the child.
  std::expected<void, IoError> terminate_group_and_reap(std::chrono::milliseconds grace);

 private:
  ChildProcess() = default;
  void kill_and_reap_quietly();

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::optional<uint32_t> exit_code_;
  UniqueFd pidfd_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

/// The exit code of a wait status: the exit status, or 128 plus the signal number
/// for a child ended by a signal (the shells' convention).
uint32_t exit_code_from_wait_status(int status);

/// Looks `name` up in the folders of a `PATH` value. Empty and relative entries are
/// skipped, so the current folder is never searched; a match is a regular file
/// (after following links) that may be executed.
std::optional<std::string> search_path_for_program(std::string_view name,
                                                   std::string_view path_value);

/// The system's default search path (confstr `_CS_PATH`), used when `PATH` is unset.
std::string default_search_path();

}  // namespace plax::platform
