#pragma once

// What one run of a managed process starts.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace plax {

/// A command line run through the execution shell.
struct ShellCommandLaunch {
  std::string command_line;
};

/// A command line that is itself the shell to run: a program and its arguments.
struct TerminalShellLaunch {
  std::string command_line;
};

/// Exactly this program with these arguments.
struct StructuredLaunch {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> working_dir;
};

using LaunchSpec = std::variant<ShellCommandLaunch, TerminalShellLaunch, StructuredLaunch>;

}  // namespace plax
