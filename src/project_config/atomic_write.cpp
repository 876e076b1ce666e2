#include "project_config/atomic_write.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <utility>

namespace plax {

namespace {

constexpr int kNameAttempts = 64;

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string random_suffix() {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix.push_back(kAlphabet[pick(generator)]);
  return suffix;
}

/// An open temporary file that is closed and removed unless kept.
class TemporaryFile {
 public:
  TemporaryFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  TemporaryFile(TemporaryFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        path_(std::move(other.path_)),
        kept_(std::exchange(other.kept_, true)) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  /// Closes the descriptor; the file stays until it is kept or this object ends.
  std::expected<void, std::error_code> close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_error());
    return {};
  }
  void keep() { kept_ = true; }

 private:
  int fd_;
  std::filesystem::path path_;
  bool kept_ = false;
};

std::expected<TemporaryFile, std::error_code> create_sibling(const std::filesystem::path& folder) {
  std::error_code error;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path candidate = folder / (".tmp" + random_suffix());
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TemporaryFile(fd, std::move(candidate));
    error = last_error();
    if (errno != EEXIST) break;
  }
  return std::unexpected(error);
}

std::expected<void, std::error_code> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  // The move is already done; a folder that cannot be flushed only weakens durability
  // after a power loss, so it is not reported as a failed write.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<void, AtomicWriteFailure> replace_file_atomically(const std::filesystem::path& target,
                                                                std::string_view content) {
  using Stage = AtomicWriteFailure::Stage;
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  std::optional<mode_t> kept_mode;
  struct stat old_file {};
  if (::stat(target.c_str(), &old_file) == 0) kept_mode = old_file.st_mode & 07777;

  auto temporary = create_sibling(folder);
  if (!temporary) return std::unexpected(AtomicWriteFailure{Stage::Create, temporary.error()});

  if (kept_mode && ::fchmod(temporary->fd(), *kept_mode) != 0) {
    return std::unexpected(AtomicWriteFailure{Stage::Preserve, last_error()});
  }
  if (auto written = write_all(temporary->fd(), content); !written) {
    return std::unexpected(AtomicWriteFailure{Stage::Write, written.error()});
  }
  if (::fsync(temporary->fd()) != 0) {
    return std::unexpected(AtomicWriteFailure{Stage::Sync, last_error()});
  }
  if (auto closed = temporary->close(); !closed) {
    return std::unexpected(AtomicWriteFailure{Stage::Sync, closed.error()});
  }
  if (::rename(temporary->path().c_str(), target.c_str()) != 0) {
    return std::unexpected(AtomicWriteFailure{Stage::Replace, last_error()});
  }
  temporary->keep();
  sync_folder(folder);
  return {};
}

std::expected<void, std::string> replace_project_yml_atomically(
    const std::filesystem::path& project_folder, std::string_view content) {
  auto replaced = replace_file_atomically(project_folder / "plax.yml", content);
  if (replaced) return {};
  const std::string reason = replaced.error().error.message();
  switch (replaced.error().stage) {
    case AtomicWriteFailure::Stage::Create:
      return std::unexpected(fmt::format("Failed to create plax.yml replacement: {}", reason));
    case AtomicWriteFailure::Stage::Preserve:
      return std::unexpected(fmt::format("Failed to preserve plax.yml permissions: {}", reason));
    case AtomicWriteFailure::Stage::Write:
      return std::unexpected(fmt::format("Failed to write plax.yml replacement: {}", reason));
    case AtomicWriteFailure::Stage::Sync:
      return std::unexpected(fmt::format("Failed to sync plax.yml replacement: {}", reason));
    case AtomicWriteFailure::Stage::Replace:
      return std::unexpected(fmt::format("Failed to replace plax.yml atomically: {}", reason));
  }
  return std::unexpected(fmt::format("Failed to replace plax.yml atomically: {}", reason));
}

}  // namespace plax
