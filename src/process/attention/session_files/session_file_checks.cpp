#include "process/attention/session_files/session_file_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace plax::attention {
namespace {

// The kernel's stored form of a POSIX access ACL: a version word, then entries of a tag, a
// permission set and a user or group id, all little-endian.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclUserObj = 0x01;
constexpr std::uint16_t kAclUser = 0x02;
constexpr std::uint16_t kAclGroupObj = 0x04;
constexpr std::uint16_t kAclGroup = 0x08;
constexpr std::uint16_t kAclMask = 0x10;
constexpr std::uint16_t kAclOther = 0x20;
constexpr std::uint16_t kAclWrite = 0x02;
constexpr std::size_t kAclHeaderBytes = 4;
constexpr std::size_t kAclEntryBytes = 8;

IoError not_private() {
  return {IoErrorKind::PermissionDenied, std::string(kSessionPathNotPrivate)};
}

IoError identity_changed() {
  return {IoErrorKind::InvalidData, std::string(kRolloutIdentityChanged)};
}

std::uint32_t little_endian(const unsigned char* bytes, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

/// True when the stored ACL lets an account other than the owner write: a named user (not the
/// owner) or any group entry with write that the mask lets through, or other with write.
/// A malformed ACL counts as granting write.
bool acl_grants_foreign_write(const std::vector<unsigned char>& acl, uid_t owner) {
  if (acl.size() < kAclHeaderBytes || (acl.size() - kAclHeaderBytes) % kAclEntryBytes != 0 ||
      little_endian(acl.data(), 4) != kAclVersion) {
    return true;
  }
  bool mask_present = false;
  bool mask_writes = false;
  bool foreign_write = false;
  for (std::size_t at = kAclHeaderBytes; at < acl.size(); at += kAclEntryBytes) {
    const auto tag = static_cast<std::uint16_t>(little_endian(acl.data() + at, 2));
    const bool writes = (little_endian(acl.data() + at + 2, 2) & kAclWrite) != 0;
    const std::uint32_t id = little_endian(acl.data() + at + 4, 4);
    switch (tag) {
      case kAclUserObj:
        break;
      case kAclUser:
        if (writes && id != owner) foreign_write = true;
        break;
      case kAclGroupObj:
      case kAclGroup:
        if (writes) foreign_write = true;
        break;
      case kAclMask:
        mask_present = true;
        mask_writes = writes;
        break;
      case kAclOther:
        if (writes) return true;
        break;
      default:
        return true;
    }
  }
  return foreign_write && (!mask_present || mask_writes);
}

/// The access ACL of the open object, empty when it has none.
std::expected<std::vector<unsigned char>, IoError> read_access_acl(int fd) {
  constexpr const char* kName = "system.posix_acl_access";
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::fgetxattr(fd, kName, nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA || errno == ENOTSUP) return std::vector<unsigned char>{};
      return std::unexpected(IoError::from_errno(errno));
    }
    std::vector<unsigned char> acl(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(fd, kName, acl.data(), acl.size());
    if (got >= 0) {
      acl.resize(static_cast<std::size_t>(got));
      return acl;
    }
    // ERANGE: the ACL grew between the two calls; ask for its size again.
    if (errno != ERANGE) return std::unexpected(IoError::from_errno(errno));
  }
  return std::unexpected(not_private());
}

}  // namespace

std::expected<platform::UniqueFd, IoError> open_session_path(const std::filesystem::path& path,
                                                             bool directory) {
  return open_session_path_at(AT_FDCWD, path, directory);
}

std::expected<platform::UniqueFd, IoError> open_session_path_at(int folder_fd,
                                                                const std::filesystem::path& name,
                                                                bool directory) {
  // O_NONBLOCK: a FIFO swapped in for a file must not hang the open.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (directory ? O_DIRECTORY : O_NONBLOCK);
  platform::UniqueFd fd(::openat(folder_fd, name.c_str(), flags));
  if (!fd) {
    if (errno == ELOOP || errno == ENOTDIR) {
      return std::unexpected(IoError{IoErrorKind::InvalidData, std::string(kSessionPathWrongType)});
    }
    return std::unexpected(IoError::from_errno(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(IoError::from_errno(errno));
  if (directory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
    return std::unexpected(IoError{IoErrorKind::InvalidData, std::string(kSessionPathWrongType)});
  }
  return fd;
}

std::expected<void, IoError> is_private_session_handle(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(IoError::from_errno(errno));
  if (info.st_uid != ::geteuid()) return std::unexpected(not_private());
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected(not_private());
  auto acl = read_access_acl(fd);
  if (!acl) return std::unexpected(acl.error());
  if (!acl->empty() && acl_grants_foreign_write(*acl, info.st_uid)) {
    return std::unexpected(not_private());
  }
  return {};
}

std::expected<void, IoError> verify_rollout_identity(int fd, const OpenFileIdentity& expected) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(IoError::from_errno(errno));
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return std::unexpected(identity_changed());
  if (static_cast<std::uint64_t>(info.st_dev) != expected.device ||
      static_cast<unsigned __int128>(info.st_ino) != expected.inode) {
    return std::unexpected(identity_changed());
  }
  return {};
}

}  // namespace plax::attention
