#include "process/supervision/launch_context/working_dir_handle.hpp"

#include <fmt/format.h>

#include "platform/directory_handle.hpp"
#include "process/supervision/path_containment.hpp"

namespace plax {

std::expected<WorkingDirHandle, AppError> open_working_dir_within_root(
    const std::filesystem::path& working_dir, const std::filesystem::path& canonical_root) {
  auto folder = platform::open_directory(working_dir);
  if (!folder) {
    return std::unexpected(AppError::Other{fmt::format(
        "Failed to inspect working_dir '{}': {}", working_dir.string(), folder.error().message)});
  }
  auto real_path = platform::descriptor_real_path(folder->get());
  if (!real_path) {
    return std::unexpected(
        AppError::Other{fmt::format("Failed to inspect working_dir '{}': {}", working_dir.string(),
                                    real_path.error().message)});
  }
  if (!path_is_inside_root(*real_path, canonical_root)) {
    return std::unexpected(AppError::Other{
        fmt::format("Repo-controlled working_dir '{}' must stay within project root '{}'",
                    working_dir.string(), canonical_root.string())});
  }
  return WorkingDirHandle{std::move(*folder), std::move(*real_path)};
}

}  // namespace plax
