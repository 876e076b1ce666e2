#pragma once

// Wrapping a program and its arguments into the command line of a user-chosen
// shell, with the quoting rule of each shell family.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plax {

/// How to start a shell so that it runs one command.
struct ShellInvocation {
  /// The shell program: the first word of the shell command line.
  std::string program;
  /// The shell's own arguments, then the ones added for its family.
  std::vector<std::string> args;
  /// Command Prompt only: text the launcher appends unchanged after the quoted
  /// arguments and one blank.
  std::optional<std::string> raw_tail;

  friend bool operator==(const ShellInvocation&, const ShellInvocation&) = default;
};

/// Wraps `program` and `args` for the shell named by `shell_command_line` (split
/// with the Windows command-line rules). Cmd gets "/C" and the command as
/// `raw_tail`; PowerShell "-Command" and "& <words>"; WSL "--exec sh -lc <words>";
/// every other shell "-c <words>". Fails with "Failed to parse shell command: "
/// and the line when the line holds no usable first word or leaves a quote open.
std::expected<ShellInvocation, std::string> build_shell_command(
    std::string_view shell_command_line, std::string_view program,
    const std::vector<std::string>& args);

/// One word for a POSIX shell: unchanged when made of ASCII letters, digits and
/// "-._/:", "''" when empty, else single-quoted with each ' written as '"'"'.
std::string quote_posix_word(std::string_view word);

/// Every word quoted by `quote_posix_word`, joined by one blank.
std::string join_posix_words(std::string_view program, const std::vector<std::string>& args);

/// One PowerShell literal: unchanged when safe (the POSIX safe set plus "\"),
/// else single-quoted with each ' doubled.
std::string quote_powershell_literal(std::string_view word);

/// One Command Prompt argument: unchanged when safe (as for PowerShell), else
/// double-quoted with each " doubled.
std::string quote_cmd_argument(std::string_view word);

}  // namespace plax
