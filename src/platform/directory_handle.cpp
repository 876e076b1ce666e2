#include "platform/directory_handle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace plax::platform {

std::expected<UniqueFd, IoError> open_directory(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::from_errno(errno, folder.string()));
  return fd;
}

std::expected<std::filesystem::path, IoError> descriptor_real_path(int fd) {
  char link[48];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(link, target.data(), target.size());
  if (length < 0) return std::unexpected(IoError::from_errno(errno, link));
  target.resize(static_cast<size_t>(length));
  return std::filesystem::path(target);
}

}  // namespace plax::platform
