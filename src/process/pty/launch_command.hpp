#pragma once

// The program and arguments a launch runs, from its launch plan, execution shell
// and the launch pipeline's wrapper prefix.

#include <expected>
#include <string>
#include <vector>

#include "process/pty/launch_spec.hpp"
#include "process/pty/shell_command_rules.hpp"
#include "shell_env/process_environment.hpp"

namespace plax {

/// The execution shell named by the request's `TARNWICK_AGENT_EXECUTION_SHELL`
/// (trimmed, when not blank), else "/bin/sh".
std::string execution_shell(const EnvironmentMap& request_env);

/// The command to run. Fails with the tokenizer's text when the execution shell or
/// the terminal shell command line cannot be split.
std::expected<ShellCommandWords, std::string> build_launch_command(
    const LaunchSpec& spec, const std::string& shell, const std::vector<std::string>& prefix);

}  // namespace plax
