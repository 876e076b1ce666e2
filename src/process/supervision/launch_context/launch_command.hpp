#pragma once

// The program, arguments and working folder a launch starts for its execution context:
// each shell with the flags that make it run one command and exit, and WSL launches
// through the profile's launcher with a wrapper that adopts the login shell's PATH.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "execution_profiles/execution_profile_error.hpp"
#include "process/supervision/launch_context/process_execution_context.hpp"

namespace plax {

/// What to run and where; no command means an interactive shell.
struct LaunchTarget {
  std::optional<std::string> command;
  std::optional<std::filesystem::path> working_dir;
};

struct LaunchCommand {
  std::string program;
  std::vector<std::string> args;
  /// None for WSL launches, which pass the folder to the launcher.
  std::optional<std::filesystem::path> working_dir;

  friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};

/// The POSIX shell script a WSL command runs in ($0 "plax-wsl", the command as $1): when
/// $SHELL is bash, zsh or fish it takes the PATH that shell's interactive login start-up
/// prints between two markers, then runs the command with `sh -c`.
inline constexpr std::string_view kWslPathWrapperScript =
    R"(case ${SHELL##*/} in bash|zsh|fish) plax_wsl_path=$("$SHELL" -ilc 'printf "\n%s%s%s\n" __PLAX_WSL_PATH_BEGIN__ "$PATH" __PLAX_WSL_PATH_END__' </dev/null 2>/dev/null); case $plax_wsl_path in *__PLAX_WSL_PATH_BEGIN__*__PLAX_WSL_PATH_END__*) plax_wsl_path=${plax_wsl_path##*__PLAX_WSL_PATH_BEGIN__}; plax_wsl_path=${plax_wsl_path%%__PLAX_WSL_PATH_END__*}; if [ -n "$plax_wsl_path" ]; then PATH=$plax_wsl_path; export PATH; fi ;; esac; unset plax_wsl_path ;; esac; exec sh -c "$1")";

/// The launch of `target` in `context`. Only WSL launches fail: a working folder that has
/// no Linux path in the distribution.
std::expected<LaunchCommand, ExecutionProfileError> build_launch_command(
    const ProcessExecutionContext& context, const LaunchTarget& target);

}  // namespace plax
