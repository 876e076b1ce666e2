#pragma once

#include <string>
#include <string_view>

namespace plax {

/// The shell family that decides how a command is wrapped for a shell.
enum class ShellProgramKind { Cmd, PowerShell, Bash, Wsl, Other };

/// Classifies a program (a name or a path, with "/" or "\" separators) by its
/// lower-cased file name: cmd, PowerShell, bash, wsl (each with or without ".exe")
/// or anything else.
ShellProgramKind classify_shell_program(std::string_view program);

/// Removes a Windows verbatim prefix: \\?\UNC\server\share becomes \\server\share
/// and \\?\C:\x becomes C:\x; any other text comes back unchanged.
std::string strip_verbatim_prefix(std::string_view path);

}  // namespace plax
