#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell_env/process_environment.hpp"

namespace plax {

/// ".exe", ".cmd", ".bat", ".ps1", then the other `PATHEXT` entries of `env` (name
/// compared without case) in order: lower-cased, each with a leading ".", no repeats.
std::vector<std::string> program_extensions(const EnvironmentMap& env);

/// Turns a program name into a full path using the `PATH` of `env` (not this
/// program's own): a bare name is searched in the absolute folders of `PATH`, as
/// itself and with each extension; a path-like name without an extension is tried
/// with each extension. PowerShell is asked last when it is installed. Without a
/// better answer the name comes back unchanged. May block up to 16 s.
std::string resolve_program_path(std::string_view name, const EnvironmentMap& env);

/// The folder agent tool commands start in: `HOME` when it is an existing absolute
/// folder, else the home folder of the user's account entry.
std::optional<std::filesystem::path> command_home_dir();

}  // namespace plax
