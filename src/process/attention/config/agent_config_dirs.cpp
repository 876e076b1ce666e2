#include "process/attention/config/agent_config_dirs.hpp"

#include <algorithm>
#include <cstdlib>

namespace plax {
namespace {

using Path = std::filesystem::path;

std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> agent_variable(const AgentProcessEnvironment& agent,
                                          std::string_view name) {
  return non_empty(lookup_environment_entry(agent.entries, name));
}

std::vector<Path> without_consecutive_duplicates(std::vector<Path> paths) {
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

}  // namespace

std::optional<std::string> own_environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<Path> claude_config_dirs(const AgentProcessEnvironment* agent,
                                     const OwnEnvironment& own) {
  std::vector<Path> dirs;
  if (agent != nullptr) {
    if (auto configured = agent_variable(*agent, "CLAUDE_CONFIG_DIR")) {
      const Path dir(*configured);
      if (dir.is_absolute()) {
        dirs.push_back(dir);
      } else if (agent->working_dir) {
        dirs.push_back(*agent->working_dir / dir);
      }
    } else if (auto home = agent_variable(*agent, "HOME")) {
      dirs.push_back(Path(*home) / ".claude");
    } else if (auto profile = agent_variable(*agent, "USERPROFILE")) {
      dirs.push_back(Path(*profile) / ".claude");
    }
  }
  if (auto configured = non_empty(own("CLAUDE_CONFIG_DIR"))) {
    // A relative folder means nothing without the agent's working folder.
    if (Path(*configured).is_absolute()) dirs.emplace_back(*configured);
  } else if (auto home = non_empty(own("HOME"))) {
    dirs.push_back(Path(*home) / ".claude");
  } else if (auto profile = non_empty(own("USERPROFILE"))) {
    dirs.push_back(Path(*profile) / ".claude");
  }
  return without_consecutive_duplicates(std::move(dirs));
}

std::vector<Path> claude_config_dirs(int64_t pid) {
  const auto agent = process_environment(pid);
  return claude_config_dirs(agent ? &*agent : nullptr, own_environment_variable);
}

std::vector<Path> codex_home_dirs(const AgentProcessEnvironment* agent, const OwnEnvironment& own) {
  std::vector<Path> dirs;
  if (agent != nullptr) {
    if (auto home = agent_variable(*agent, "CODEX_HOME")) {
      dirs.emplace_back(*home);
    } else if (auto user_home = agent_variable(*agent, "HOME")) {
      dirs.push_back(Path(*user_home) / ".codex");
    }
  }
  if (auto home = non_empty(own("CODEX_HOME"))) dirs.emplace_back(*home);
  if (auto user_home = non_empty(own("HOME"))) dirs.push_back(Path(*user_home) / ".codex");
  std::erase_if(dirs, [](const Path& dir) { return !dir.is_absolute(); });
  return without_consecutive_duplicates(std::move(dirs));
}

std::vector<Path> codex_home_dirs(std::optional<int64_t> pid) {
  std::optional<AgentProcessEnvironment> agent;
  if (pid) agent = process_environment(*pid);
  return codex_home_dirs(agent ? &*agent : nullptr, own_environment_variable);
}

}  // namespace plax
