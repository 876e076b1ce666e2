#pragma once

// Which folders a restart watch may cover. Plax's own data folder is protected (a watch
// inside it, or a recursive one around it, would restart processes on Plax's own
// writes), and recursive watches of "/", "/home" or the home folder are too broad.

#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "process/supervision/restart_watch/restart_pattern_skip.hpp"

namespace plax {

struct WatchRootPolicy {
  /// The user's home folder, when known.
  std::optional<std::filesystem::path> home;
  /// Folders no watch may reach: Plax's data folder.
  std::vector<std::filesystem::path> protected_folders;
};

/// Refuses a watch root that reaches a protected folder or, when recursive, is too broad.
std::expected<void, RestartPatternSkip> validate_watch_root(const std::filesystem::path& folder,
                                                            bool recursive,
                                                            const WatchRootPolicy& policy);

}  // namespace plax
