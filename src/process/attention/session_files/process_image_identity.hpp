#pragma once

// Which executable file a process runs, as a record that changes when the file is replaced
// or rewritten.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace plax::attention {

/// A file's identity and the stamps that change when it is written.
struct FileIdentityRecord {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  /// Last modification and last status change, in nanoseconds since the Unix epoch.
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  friend bool operator==(const FileIdentityRecord&, const FileIdentityRecord&) = default;
};

/// The record of the regular file at the path (a symbolic link at the last component is not
/// followed); nothing on any failure.
std::optional<FileIdentityRecord> file_identity_record(const std::filesystem::path& path);

/// The path of the executable a process runs (from /proc/<pid>/exe, " (deleted)" included
/// when it was removed); nothing for a pid below 1 or a process that cannot be read.
std::optional<std::filesystem::path> process_image_path(std::int32_t pid);

/// The record of the executable file a process runs: the file it was started from, even when
/// its path now names another file or none.
std::optional<FileIdentityRecord> process_image_identity(std::int32_t pid);

}  // namespace plax::attention
