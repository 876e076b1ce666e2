#pragma once

// Which files a process holds open, named by file identity so that a file reached under
// another path (a hard link, a renamed folder) still counts.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plax::attention {

/// A file as the file system knows it: its device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// One regular file a process holds open.
struct OpenFileEntry {
  /// The path the kernel reports for the descriptor.
  std::string path;
  FileIdentity identity;
  /// Opened for writing or appending.
  bool writable = false;
};

/// A process holding more open regular files than this is not inventoried.
inline constexpr std::size_t kMaxInventoryFiles = 512;

/// Why the open files of a process could not be listed.
enum class OpenFilesFailure {
  /// The process is gone, belongs to another user, or its descriptors could not be read.
  Unavailable,
  /// It holds more than kMaxInventoryFiles open regular files.
  TooManyFiles,
};

/// The regular files the process holds open, in descriptor-table order, from /proc/<pid>/fd.
std::expected<std::vector<OpenFileEntry>, OpenFilesFailure> list_process_open_files(pid_t pid);

/// The same list, with either failure as nothing.
std::optional<std::vector<OpenFileEntry>> take_process_file_inventory(pid_t pid);

/// The identity of the regular file at the path, read from a descriptor opened without
/// following a final symbolic link; nothing for links, folders and other kinds of file.
std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path);

/// True when the process holds the file at the path open, under whatever name.
bool file_held_open_by_process(const std::filesystem::path& path, pid_t pid);

}  // namespace plax::attention
