#pragma once

// Command lines as display and matching text: joining, the first program token,
// splitting into program and arguments, and the shell family of a program.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "execution_profiles/command_line_words.hpp"
#include "execution_profiles/execution_profile.hpp"

namespace plax {

/// The user's shell: `SHELL` of the captured environment when it holds more than
/// white space (as stored), else /bin/sh.
std::string login_shell();

/// The display form of one word: "" when empty; double-quoted with each " written
/// as \" when it holds white space or a double quote; else unchanged. Not a form
/// for starting processes.
std::string quote_command_argument(std::string_view word);

/// Every word quoted by `quote_command_argument`, joined by one blank.
std::string join_command_line(std::string_view program, const std::vector<std::string>& args);

/// The path as text, wrapped in double quotes (nothing escaped) when it holds a blank.
std::string quote_path_if_spaced(const std::filesystem::path& path);

/// The first program token of a command line: a leading double-quoted part, or
/// the text up to the first white space; nothing when blank.
std::optional<std::string> first_command_token(std::string_view command_line);

/// Splits a command line into program and arguments: double quotes group and are
/// dropped, \" inside quotes is a literal quote, empty tokens are never produced.
/// A blank line gives an empty program; a line of only quotes is its own program.
CommandLineWords split_command_line_args(std::string_view command_line);

/// The lower-cased file name of a program text (quotes and folders removed).
std::string program_file_name(std::string_view program);

/// The shell family of a program by its file name (never git-bash).
ExecutionShellKind shell_kind_of_program(std::string_view program);

}  // namespace plax
