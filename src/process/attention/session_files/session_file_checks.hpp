#pragma once

// Checks on open session files and the folders above them: a file the system binds a session
// to must be private to the user (no other account can write or swap it) and must still be the
// file the inventory reported.

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/io_error.hpp"
#include "platform/unique_fd.hpp"
#include "process/attention/session_files/open_file_inventory.hpp"

namespace plax::attention {

inline constexpr std::string_view kSessionPathNotPrivate =
    "session path owner or write ACL is not private";
inline constexpr std::string_view kRolloutIdentityChanged = "rollout identity changed or is linked";
inline constexpr std::string_view kSessionPathWrongType =
    "session path is not a regular file/directory";

/// Opens a session file or folder for the checks without following a symbolic link at the last
/// component. A symbolic link, a folder where a file is wanted or anything but a folder where
/// a folder is wanted fails with kSessionPathWrongType (kind InvalidData); other failures are
/// the system error.
std::expected<platform::UniqueFd, IoError> open_session_path(const std::filesystem::path& path,
                                                             bool directory);

/// The same for a name inside an open folder, so that a walk from the root down opens each
/// folder without following a link anywhere on the way.
std::expected<platform::UniqueFd, IoError> open_session_path_at(int folder_fd,
                                                                const std::filesystem::path& name,
                                                                bool directory);

/// Nothing when the open file or folder is private: owned by the effective user, no group or
/// other write bit, and no POSIX access ACL entry that lets another user or any group write.
/// Otherwise kSessionPathNotPrivate (kind PermissionDenied), or the system error of a failed
/// query.
std::expected<void, IoError> is_private_session_handle(int fd);

/// Nothing when the open file is a regular file with exactly one link whose device and inode
/// are the expected ones; otherwise kRolloutIdentityChanged (kind InvalidData), or the system
/// error of a failed query.
std::expected<void, IoError> verify_rollout_identity(int fd, const OpenFileIdentity& expected);

}  // namespace plax::attention
