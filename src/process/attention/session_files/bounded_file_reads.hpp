#pragma once

// Defensive reads of the small runtime files agent tools leave behind: never more than a
// stated number of bytes, no folder or symbolic link where a small regular file is expected,
// and no file that changed while it was read.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"

namespace plax::attention {

/// Largest file read_stable_small_file reads.
inline constexpr std::size_t kStableSmallFileLimit = 262'144;

/// The whole of a regular file of at most kStableSmallFileLimit bytes whose size and
/// modification time are the same before and after the read; nothing for a symbolic link, a
/// folder, a larger file, a file that changed, or any read failure.
std::optional<std::string> read_stable_small_file(const std::filesystem::path& path);

/// Up to `limit` bytes from the start of the file. Callers pass one byte more than they accept
/// and take a result of that length as too large.
std::expected<std::string, IoError> read_file_prefix(const std::filesystem::path& path,
                                                     std::size_t limit);

struct ModificationCheck {
  /// The modification time lies in the window, widened by 5 s on both sides.
  bool within = false;
  /// The modification time in milliseconds since the Unix epoch, when it could be read and
  /// is not before 1970.
  std::optional<std::int64_t> modified_ms;
};

/// Whether the file (links followed) was last modified from `lower_ms` − 5 s to `upper_ms` +
/// 5 s (saturating), in milliseconds since the Unix epoch.
ModificationCheck modified_within(const std::filesystem::path& path, std::int64_t lower_ms,
                                  std::int64_t upper_ms);

/// The process id of a runtime hint text "pid=<digits>", with at most one trailing "\n" or
/// "\r\n": at least 1, fitting 32 bits, the whole text at most 32 bytes of UTF-8.
std::optional<std::int32_t> parse_pid_hint(std::string_view bytes);

/// `base` with the pieces of `relative` appended in order; pieces are separated by "/" or "\\",
/// empty pieces are dropped, and "." and ".." are appended as they are.
std::filesystem::path join_relative_path(const std::filesystem::path& base,
                                         std::string_view relative);

}  // namespace plax::attention
