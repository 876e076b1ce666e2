#pragma once

// The parent side of the session-file inventory: runs this program in its helper mode for a
// list of process ids, under a deadline and an output limit, and reads back its lines.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "process/attention/session_files/open_file_inventory.hpp"

namespace plax::attention {

/// How long the helper may run, and how much it may write.
inline constexpr std::uint64_t kInventoryHelperDeadlineSeconds = 2;
inline constexpr std::uint64_t kInventoryHelperOutputLimit = 4 * 1024 * 1024;

/// The open files of each process, one entry per requested id; or one failure for the whole
/// request: TooManyFileDescriptors for more than 128 ids, Unavailable for an id below 1, a
/// helper that cannot be run, fails, or writes unexpected lines. An empty request gives an
/// empty map without starting anything. Blocks for at most about the deadline.
std::expected<FileInventory, FileInventoryError> query_session_file_inventory(
    std::span<const std::int32_t> pids);

/// The same with the helper program named: query_session_file_inventory runs the program's
/// own executable.
std::expected<FileInventory, FileInventoryError> query_session_file_inventory_with(
    const std::filesystem::path& helper_program, std::span<const std::int32_t> pids);

/// Reads the helper's standard output for the requested ids. Lines without the prefix are
/// ignored; a prefixed line that does not parse, an id not requested or given twice, or an id
/// left without a line makes the whole request Unavailable.
std::expected<FileInventory, FileInventoryError> collect_file_inventory_output(
    std::string_view output, std::span<const std::int32_t> pids);

}  // namespace plax::attention
