#pragma once

// The open files of a set of processes as the session-file inventory reports them, and the
// line format in which its helper mode hands them to the parent.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "process/attention/evidence/process_file_inventory.hpp"

namespace plax::attention {

/// Identity of an open file: the device it lies on and its file id. The id is wider than a
/// Linux inode so that any value the line format carries reads back exactly.
struct OpenFileIdentity {
  std::uint64_t device = 0;
  unsigned __int128 inode = 0;

  friend bool operator==(const OpenFileIdentity&, const OpenFileIdentity&) = default;
};

OpenFileIdentity open_file_identity(const FileIdentity& identity);

/// One open regular file of a process.
struct OpenFilePath {
  /// The name the kernel reports for the descriptor, as it stands (" (deleted)" included).
  std::string path;
  OpenFileIdentity identity;
  /// The descriptor was opened for writing or appending.
  bool writable = false;

  friend bool operator==(const OpenFilePath&, const OpenFilePath&) = default;
};

enum class FileInventoryError { Unavailable, TooManyFileDescriptors };

/// "Unavailable" or "TooManyFileDescriptors", the names on the wire.
std::string_view file_inventory_error_name(FileInventoryError error);

/// The files of one process (at most kMaxInventoryFiles) or why there is no list.
using ProcessFileList = std::variant<std::vector<OpenFilePath>, FileInventoryError>;

/// One entry per requested process id.
using FileInventory = std::map<std::int32_t, ProcessFileList>;

/// What starts every inventory line.
inline constexpr std::string_view kFileInventoryLinePrefix = "PLAX_FILE_INVENTORY:";

/// The JSON of one inventory line (without prefix or line feed), or nothing when a path is not
/// valid UTF-8.
std::optional<std::string> format_file_inventory_json(std::int32_t pid,
                                                      const ProcessFileList& files);

/// Reads the JSON of one inventory line: a process id that fits 32 bits and its result. Nothing
/// for anything else, a missing or repeated member included; unknown members are skipped.
std::optional<std::pair<std::int32_t, ProcessFileList>> parse_file_inventory_json(
    std::string_view json);

}  // namespace plax::attention
