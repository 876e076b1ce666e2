#include "platform/proc_read_budget.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/inspection_bounds.hpp"
#include "platform/unique_fd.hpp"

namespace plax::platform {

std::expected<void, IoError> ProcReadBudget::check() const {
  if (cancel_.load()) {
    return std::unexpected(inspection_cancelled());
  }
  if (bytes_read_ > max_bytes_) {
    return std::unexpected(inspection_output_limit_exceeded());
  }
  if (std::chrono::steady_clock::now() >= deadline_) {
    return std::unexpected(inspection_timed_out());
  }
  return {};
}

std::expected<std::string, IoError> ProcReadBudget::read_file(const char* path) {
  return read_file_at(AT_FDCWD, path);
}

std::expected<std::string, IoError> ProcReadBudget::read_file_at(int dir_fd, const char* path) {
  if (auto ok = check(); !ok) return std::unexpected(ok.error());
  UniqueFd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::from_errno(errno, path));
  return read_open_file(fd.get());
}

std::expected<std::string, IoError> ProcReadBudget::read_open_file(int fd) {
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return text;
    bytes_read_ += static_cast<uint64_t>(n);
    if (auto ok = check(); !ok) return std::unexpected(ok.error());
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace plax::platform
