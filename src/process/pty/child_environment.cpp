#include "process/pty/child_environment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "common/unicode_text.hpp"
#include "process/pty/launch_pipeline.hpp"
#include "process/pty/resource_directories.hpp"
#include "process/pty/shell_command_rules.hpp"

extern char** environ;

namespace plax {
namespace {

namespace fs = std::filesystem;

/// Request keys the assembly sets itself or that belong to the host.
constexpr std::array<std::string_view, 4> kTerminalKeys = {"TERM", "TERMINFO", "TERM_PROGRAM",
                                                           "TERM_PROGRAM_VERSION"};
constexpr std::array<std::string_view, 3> kForwardedIds = {"PLAX_PROCESS_ID", "PLAX_PROJECT_ID",
                                                           "PLAX_PROCESS_KIND"};

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::vector<std::string> split_colon(std::string_view value) {
  std::vector<std::string> entries;
  size_t pos = 0;
  while (true) {
    size_t end = value.find(':', pos);
    entries.emplace_back(value.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) return entries;
    pos = end + 1;
  }
}

std::string join_colon(const std::vector<std::string>& entries) {
  std::string joined;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) joined += ':';
    joined += entries[i];
  }
  return joined;
}

std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('/')); }

/// `TERMINFO` in WSLENV with path translation ("/p") and without a "w" flag.
void forward_terminfo(EnvironmentMap& child) {
  auto wslenv = child.find("WSLENV");
  if (wslenv == child.end()) {
    child["WSLENV"] = "TERMINFO/p";
    return;
  }
  auto entries = split_colon(wslenv->second);
  for (auto& entry : entries) {
    if (entry == "TERMINFO") {
      entry += "/p";
      wslenv->second = join_colon(entries);
      return;
    }
    if (entry.find('/') != std::string::npos && entry_name(entry) == "TERMINFO") {
      std::string flags;
      bool has_p = false;
      for (char c : std::string_view(entry).substr(entry.find('/') + 1)) {
        if (c == 'w') continue;
        if (c == 'p') {
          if (has_p) continue;
          has_p = true;
        }
        flags += c;
      }
      if (!has_p) flags += 'p';
      entry = "TERMINFO/" + flags;
      wslenv->second = join_colon(entries);
      return;
    }
  }
  if (!wslenv->second.empty()) wslenv->second += ':';
  wslenv->second += "TERMINFO/p";
}

void forward_into_wsl(EnvironmentMap& child) {
  if (child.contains("TERMINFO")) forward_terminfo(child);
  for (std::string_view name : kForwardedIds) {
    if (!child.contains(std::string(name))) continue;
    std::vector<std::string> kept;
    for (auto& entry : split_colon(child["WSLENV"])) {
      if (entry.empty() || text::equals_ignore_ascii_case(entry_name(entry), name)) continue;
      kept.push_back(std::move(entry));
    }
    kept.emplace_back(name);
    child["WSLENV"] = join_colon(kept);
  }
}

bool forwards_into_wsl(const LaunchSpec& spec) {
  if (const auto* shell = std::get_if<TerminalShellLaunch>(&spec)) {
    auto words = tokenize_terminal_shell_command(shell->command_line);
    return words && is_wsl_program(words->program);
  }
  if (const auto* plan = std::get_if<StructuredLaunch>(&spec)) return is_wsl_program(plan->program);
  return false;
}

void merge_request(const EnvironmentMap& request, EnvironmentMap& child) {
  std::optional<std::string> wslenv;
  if (auto exact = request.find("WSLENV"); exact != request.end()) {
    wslenv = exact->second;
  } else {
    // The map is ordered by bytes, so the first match is the one that sorts first.
    for (const auto& [name, value] : request) {
      if (text::equals_ignore_ascii_case(name, "WSLENV")) {
        wslenv = value;
        break;
      }
    }
  }
  if (wslenv) {
    std::erase_if(child, [](const auto& entry) {
      return text::equals_ignore_ascii_case(entry.first, "WSLENV");
    });
    child["WSLENV"] = *wslenv;
  }
  for (const auto& [name, value] : request) {
    if (text::equals_ignore_ascii_case(name, "WSLENV") || is_internal_environment_key(name) ||
        std::ranges::find(kTerminalKeys, name) != kTerminalKeys.end()) {
      continue;
    }
    child[name] = value;
  }
  if (request.contains("NO_COLOR") && !request.contains("FORCE_COLOR")) child.erase("FORCE_COLOR");
}

}  // namespace

bool is_internal_environment_key(std::string_view name) {
  return name == "TARNWICK_AGENT_EXECUTION_SHELL" || name.starts_with("__PLAX_") ||
         name.starts_with("PLAX_COMPAT_");
}

EnvironmentMap own_environment() {
  EnvironmentMap env;
  if (environ == nullptr) return env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // The first definition of a name is the one getenv(3) would see.
    env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

std::optional<std::filesystem::path> find_terminfo_folder() {
  for (const auto& dir : resource_directories()) {
    for (const auto& candidate : {dir / "terminfo", dir}) {
      if (is_file(candidate / "78" / "xterm-ghostty")) return candidate;
    }
  }
  return std::nullopt;
}

EnvironmentMap assemble_child_environment(const ChildEnvironmentRequest& request) {
  EnvironmentMap child;
  for (const char* name : {"PATH", "WSLENV"}) {
    auto it = request.own_env.find(name);
    if (it != request.own_env.end() && text::is_valid_utf8(it->second)) child[name] = it->second;
  }
  auto terminfo = find_terminfo_folder();
  child["TERM"] = terminfo ? "xterm-ghostty" : "xterm-256color";
  child.erase("TERMINFO");
  if (terminfo) child["TERMINFO"] = terminfo->string();
  if (!child.contains("NO_COLOR") && !child.contains("FORCE_COLOR")) child["FORCE_COLOR"] = "3";
  child["COLORTERM"] = "truecolor";
  child["COLUMNS"] = std::to_string(request.columns);
  child["LINES"] = std::to_string(request.rows);
  child["TERM_PROGRAM"] = "plax";
  child["TERM_PROGRAM_VERSION"] = std::string(kTerminalProgramVersion);
  child["COLORFGBG"] = request.dark_background ? "15;0" : "0;15";

  apply_pipeline_environment(request.pipeline, request.working_dir, request.own_env, child);
  if (!request.request_env.empty()) merge_request(request.request_env, child);
  if (forwards_into_wsl(request.spec)) forward_into_wsl(child);
  return child;
}

std::vector<std::string> child_environment_block(const EnvironmentMap& starting,
                                                 const EnvironmentMap& child) {
  // A name with '=' or a NUL anywhere cannot be written as one entry: it is left out.
  auto passes = [](const std::string& name, const std::string& value) {
    return !name.empty() && name.find_first_of(std::string_view("=\0", 2)) == std::string::npos &&
           value.find('\0') == std::string::npos && !is_internal_environment_key(name);
  };
  std::vector<std::string> block;
  block.reserve(starting.size() + child.size());
  for (const auto& [name, value] : starting) {
    if (child.contains(name) || !passes(name, value)) continue;
    block.push_back(fmt::format("{}={}", name, value));
  }
  for (const auto& [name, value] : child) {
    if (passes(name, value)) block.push_back(fmt::format("{}={}", name, value));
  }
  return block;
}

}  // namespace plax
