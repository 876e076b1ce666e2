#pragma once

// An open folder and where it really is: a launch checks the folder it holds open, so a
// link swapped between the check and the start cannot move the child elsewhere.

#include <expected>
#include <filesystem>

#include "platform/io_error.hpp"
#include "platform/unique_fd.hpp"

namespace plax::platform {

/// Opens a folder (O_DIRECTORY, close-on-exec); links on the way are followed.
std::expected<UniqueFd, IoError> open_directory(const std::filesystem::path& folder);

/// The absolute path, links resolved, of the folder an open descriptor refers to.
std::expected<std::filesystem::path, IoError> descriptor_real_path(int fd);

}  // namespace plax::platform
