#pragma once

// The working folder a child starts in, held open: it is checked through the open
// descriptor, and the child changes into that descriptor, so a link swapped between the
// check and the start cannot move the child out of the project.

#include <expected>
#include <filesystem>

#include "error.hpp"
#include "platform/unique_fd.hpp"

namespace plax {

struct WorkingDirHandle {
  platform::UniqueFd folder;
  /// Where the open folder really is.
  std::filesystem::path real_path;
};

/// Opens `working_dir` and requires its real path to lie inside `canonical_root`; the
/// refusal is the repo-controlled working_dir text.
std::expected<WorkingDirHandle, AppError> open_working_dir_within_root(
    const std::filesystem::path& working_dir, const std::filesystem::path& canonical_root);

}  // namespace plax
