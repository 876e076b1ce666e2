#pragma once

// The environment and working folder another process runs with, as the agent tools that
// run in it see them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plax {

struct AgentProcessEnvironment {
  /// "name=value" texts in the process's own order.
  std::vector<std::string> entries;
  std::optional<std::filesystem::path> working_dir;
};

/// The environment of OS process `pid` (/proc/<pid>/environ and cwd); nothing for a negative
/// id or a process that cannot be read.
std::optional<AgentProcessEnvironment> process_environment(int64_t pid);

/// The value of the first entry whose name is exactly `name`; entries that are not valid
/// UTF-8 are skipped. The value may be empty.
std::optional<std::string> lookup_environment_entry(const std::vector<std::string>& entries,
                                                    std::string_view name);

}  // namespace plax
