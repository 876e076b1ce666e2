#pragma once

// Bounded reads of small files that agent tools write.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace plax::attention {

/// The whole of a regular file of at most `limit` bytes, never reading more than limit + 1;
/// nothing for a symbolic link (the last component is not followed), a folder or any other
/// kind of file, a larger file, or an open or read failure.
std::optional<std::string> read_file_bounded(const std::filesystem::path& path, std::size_t limit);

/// One JSON value read with read_file_bounded; white space may surround it, nothing else.
std::optional<nlohmann::json> read_json_file_bounded(const std::filesystem::path& path,
                                                     std::size_t limit);

}  // namespace plax::attention
