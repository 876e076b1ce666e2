#pragma once

// Where Claude Code and Codex keep their configuration (and with it their session files) for
// one agent process: first as the agent's own environment says, then as this program's does.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/attention/config/agent_process_environment.hpp"

namespace plax {

/// Reads a variable of this program's environment.
using OwnEnvironment = std::function<std::optional<std::string>(std::string_view name)>;

/// This program's environment as `std::getenv` sees it.
std::optional<std::string> own_environment_variable(std::string_view name);

/// Claude's configuration folders: the agent's "CLAUDE_CONFIG_DIR" (relative to its working
/// folder when relative) or its home's ".claude", then this program's "CLAUDE_CONFIG_DIR" when
/// absolute (its home is then not used) or its home's ".claude". Consecutive duplicates go.
std::vector<std::filesystem::path> claude_config_dirs(const AgentProcessEnvironment* agent,
                                                      const OwnEnvironment& own);
/// The same for OS process `pid`.
std::vector<std::filesystem::path> claude_config_dirs(int64_t pid);

/// Codex's home folders: the agent's "CODEX_HOME" or its home's ".codex", this program's
/// "CODEX_HOME", this program's home's ".codex"; absolute ones only, consecutive duplicates
/// removed.
std::vector<std::filesystem::path> codex_home_dirs(const AgentProcessEnvironment* agent,
                                                   const OwnEnvironment& own);
std::vector<std::filesystem::path> codex_home_dirs(std::optional<int64_t> pid);

}  // namespace plax
