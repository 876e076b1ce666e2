#pragma once

// Probes the shell-profile catalogue asks: whether a program can be started,
// where Git Bash is, which WSL distributions are installed, and the slug of a
// distribution name. None of them fails: they answer false, nothing or empty.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plax {

/// The folders of a `PATH` value (":"-separated) in order. Empty and relative
/// entries are dropped: a program is never searched for in the current folder.
std::vector<std::filesystem::path> search_path_folders(std::string_view path_value);

/// True when `path` names something other than a folder (following links) that
/// this user may execute.
bool is_executable_file(const std::filesystem::path& path);

/// The name itself, then, when its file name has no extension, the name with each
/// `PATHEXT` piece that begins with "." and holds no "\" or "/" (".COM;.EXE;.BAT;.CMD"
/// when `PATHEXT` is absent).
std::vector<std::string> program_candidate_names(std::string_view name,
                                                 const std::optional<std::string>& pathext);

/// True when the program (trimmed) can be started: an explicit path as written, a
/// bare name through the absolute folders of `PATH`, each with its candidate names.
bool is_program_runnable(std::string_view name);

/// The first candidate joined to `folder` whose path holds a "git" folder and names
/// an executable file.
std::optional<std::filesystem::path> git_bash_in_directory(const std::filesystem::path& folder,
                                                           const std::vector<std::string>& names);

/// The Git Bash command ("<bash.exe path, quoted when spaced> --login -i"), or nothing.
std::optional<std::string> find_git_bash_command();

/// The distributions `wsl.exe --list --quiet` names (2 s, 256 KiB at most); empty
/// when it cannot run, fails or says nothing.
std::vector<std::string> list_wsl_distributions();

/// Lower-case ASCII letters and digits of the name with "-" for each run of other
/// characters (none leading or trailing); "shell" when nothing remains.
std::string wsl_profile_slug(std::string_view name);

}  // namespace plax
