#include "process/supervision/restart_watch/watch_root_validation.hpp"

#include "process/supervision/path_containment.hpp"

namespace plax {
namespace {

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_is_inside_root(a, b) && path_is_inside_root(b, a);
}

}  // namespace

std::expected<void, RestartPatternSkip> validate_watch_root(const std::filesystem::path& folder,
                                                            bool recursive,
                                                            const WatchRootPolicy& policy) {
  using Kind = RestartPatternSkip::Kind;
  for (const auto& protected_folder : policy.protected_folders) {
    if (path_is_inside_root(folder, protected_folder)) {
      return std::unexpected(
          RestartPatternSkip{Kind::InsideProtectedAppData, folder.string(), protected_folder});
    }
    if (recursive && path_is_inside_root(protected_folder, folder)) {
      return std::unexpected(
          RestartPatternSkip{Kind::IncludesProtectedAppData, folder.string(), protected_folder});
    }
  }
  if (!recursive) return {};
  const bool too_broad = same_folder(folder, "/") || same_folder(folder, "/home") ||
                         (policy.home && same_folder(folder, *policy.home));
  if (too_broad) return std::unexpected(RestartPatternSkip{Kind::TooBroad, folder.string(), {}});
  return {};
}

}  // namespace plax
