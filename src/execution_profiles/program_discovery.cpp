#include "execution_profiles/program_discovery.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "blocking_command/blocking_command.hpp"
#include "common/unicode_text.hpp"
#include "execution_profiles/command_line_text.hpp"
#include "execution_profiles/console_output.hpp"

namespace plax {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultPathExt = ".COM;.EXE;.BAT;.CMD";

std::string_view file_name_part(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool has_extension(std::string_view name) {
  std::string_view file = file_name_part(name);
  size_t dot = file.rfind('.');
  return dot != std::string_view::npos && dot > 0;
}

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::vector<fs::path> search_path_folders(std::string_view path_value) {
  std::vector<fs::path> folders;
  size_t start = 0;
  while (start <= path_value.size()) {
    size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string_view entry = path_value.substr(start, end - start);
    start = end + 1;
    if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
  }
  return folders;
}

bool is_executable_file(const fs::path& path) {
  std::error_code error;
  auto status = fs::status(path, error);
  if (error || !fs::exists(status) || fs::is_directory(status)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> program_candidate_names(std::string_view name,
                                                 const std::optional<std::string>& pathext) {
  std::vector<std::string> names{std::string(name)};
  if (has_extension(name)) return names;
  std::string list = pathext ? text::utf8_lossy(*pathext) : std::string(kDefaultPathExt);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string_view piece =
        text::trim_white_space(std::string_view(list).substr(start, end - start));
    start = end + 1;
    if (piece.empty() || piece.front() != '.' ||
        piece.find_first_of("/\\") != std::string_view::npos) {
      continue;
    }
    names.push_back(std::string(name) + std::string(piece));
  }
  return names;
}

bool is_program_runnable(std::string_view name) {
  std::string_view trimmed = text::trim_white_space(name);
  if (trimmed.empty()) return false;
  std::vector<fs::path> folders;
  const bool path_like = trimmed.find_first_of("/\\") != std::string_view::npos;
  if (path_like) {
    folders.emplace_back();
  } else if (auto path = environment_text("PATH")) {
    folders = search_path_folders(*path);
  }
  auto candidates = program_candidate_names(trimmed, environment_text("PATHEXT"));
  for (const auto& folder : folders) {
    for (const auto& candidate : candidates) {
      if (is_executable_file(folder.empty() ? fs::path(candidate) : folder / candidate)) {
        return true;
      }
    }
  }
  return false;
}

std::optional<fs::path> git_bash_in_directory(const fs::path& folder,
                                              const std::vector<std::string>& names) {
  for (const auto& name : names) {
    fs::path joined = folder / name;
    std::string lower = text::ascii_lower(joined.native());
    bool in_git_folder =
        lower.find("\\git\\") != std::string::npos || lower.find("/git/") != std::string::npos;
    if (in_git_folder && is_executable_file(joined)) return joined;
  }
  return std::nullopt;
}

std::optional<std::string> find_git_bash_command() {
  struct Location {
    const char* variable;
    std::vector<std::vector<const char*>> tails;
  };
  const std::vector<Location> locations = {
      {"ProgramFiles", {{"Git", "bin", "bash.exe"}, {"Git", "usr", "bin", "bash.exe"}}},
      {"ProgramW6432", {{"Git", "bin", "bash.exe"}, {"Git", "usr", "bin", "bash.exe"}}},
      {"LOCALAPPDATA",
       {{"Programs", "Git", "bin", "bash.exe"}, {"Programs", "Git", "usr", "bin", "bash.exe"}}},
      {"ProgramFiles(x86)", {{"Git", "bin", "bash.exe"}, {"Git", "usr", "bin", "bash.exe"}}},
      {"SCOOP", {{"apps", "git", "current", "bin", "bash.exe"}}},
      {"USERPROFILE", {{"scoop", "apps", "git", "current", "bin", "bash.exe"}}},
  };

  std::optional<fs::path> found;
  std::vector<std::string> seen;
  for (const auto& location : locations) {
    auto base = environment_text(location.variable);
    if (!base || found) continue;
    for (const auto& tail : location.tails) {
      fs::path candidate(*base);
      for (const char* piece : tail) candidate /= piece;
      std::string key = text::ascii_lower(candidate.native());
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      if (is_executable_file(candidate)) {
        found = candidate;
        break;
      }
    }
  }
  if (!found) {
    if (auto path = environment_text("PATH")) {
      auto names = program_candidate_names("bash.exe", environment_text("PATHEXT"));
      for (const auto& folder : search_path_folders(*path)) {
        if ((found = git_bash_in_directory(folder, names))) break;
      }
    }
  }
  if (!found) return std::nullopt;
  return quote_path_if_spaced(*found) + " --login -i";
}

std::vector<std::string> list_wsl_distributions() {
  PreparedCommand command;
  command.program = "wsl.exe";
  command.args = {"--list", "--quiet"};
  command.stdin_mode = platform::StdioMode::Null;
  command.stdout_mode = platform::StdioMode::Pipe;
  command.stderr_mode = platform::StdioMode::Pipe;
  static const std::atomic<bool> never_cancelled{false};
  auto output = run_inspection_command(command, 2, 0x40000, never_cancelled);
  if (!output || output->exit_code != 0) return {};
  return parse_wsl_distribution_list(decode_console_output(output->stdout));
}

std::string wsl_profile_slug(std::string_view name) {
  std::string slug;
  bool last_was_separator = false;
  for (char c : name) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      slug.push_back(c);
      last_was_separator = false;
    } else if (c >= 'A' && c <= 'Z') {
      slug.push_back(static_cast<char>(c - 'A' + 'a'));
      last_was_separator = false;
    } else {
      if (!slug.empty() && !last_was_separator) slug.push_back('-');
      last_was_separator = true;
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? "shell" : slug;
}

}  // namespace plax
