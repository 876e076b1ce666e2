#pragma once

// Turning shell command lines into a program and arguments for each kind of shell.
// Pure functions: no file system, no state. The shell kind itself comes from
// `classify_shell_program` (platform/shell_program.hpp).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell_program.hpp"

namespace plax {

/// The execution shell when a process names none.
inline constexpr std::string_view kDefaultExecutionShell = "/bin/sh";

/// A command line taken apart into the program and its arguments.
struct ShellCommandWords {
  std::string program;
  std::vector<std::string> args;
  friend bool operator==(const ShellCommandWords&, const ShellCommandWords&) = default;
};

/// Splits a terminal shell command line on Unicode white space outside double
/// quotes. Double quotes group and are dropped; there is no escape character.
/// Fails with "Unterminated quote in terminal shell command: {}" (the line as given)
/// or "Terminal shell command cannot be empty".
std::expected<ShellCommandWords, std::string> tokenize_terminal_shell_command(
    std::string_view command_line);

/// True when the part after the last '/' or '\' is "wsl" or "wsl.exe" in any ASCII case.
bool is_wsl_program(std::string_view program);

/// The arguments that make a shell of `kind` run `command_line` unchanged.
std::vector<std::string> shell_arguments(ShellProgramKind kind, std::string_view command_line);

/// Command Prompt's form: `leading`, then "/S" and `flag`, and the command line in
/// double quotes (nothing escaped) as the last argument, which the caller passes on
/// as it stands.
std::pair<std::vector<std::string>, std::string> cmd_quoted_arguments(
    std::vector<std::string> leading, std::string_view flag, std::string_view command_line);

/// The path as text (invalid UTF-8 replaced) without a Windows verbatim prefix.
std::string simplified_path(const std::filesystem::path& path);

}  // namespace plax
