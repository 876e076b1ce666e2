#include "process/attention/session_files/process_image_identity.hpp"

#include <sys/stat.h>

#include <string>
#include <system_error>

#include "process/attention/session_files/session_file_checks.hpp"

namespace plax::attention {
namespace {

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentityRecord record_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim),
          nanoseconds(info.st_ctim)};
}

std::string exe_link(std::int32_t pid) { return "/proc/" + std::to_string(pid) + "/exe"; }

}  // namespace

std::optional<FileIdentityRecord> file_identity_record(const std::filesystem::path& path) {
  auto fd = open_session_path(path, false);
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return std::nullopt;
  return record_of(info);
}

std::optional<std::filesystem::path> process_image_path(std::int32_t pid) {
  if (pid < 1) return std::nullopt;
  std::error_code error;
  auto path = std::filesystem::read_symlink(exe_link(pid), error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

std::optional<FileIdentityRecord> process_image_identity(std::int32_t pid) {
  if (!process_image_path(pid)) return std::nullopt;
  // The link leads to the very file the process was started from.
  struct stat info {};
  if (::stat(exe_link(pid).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return record_of(info);
}

}  // namespace plax::attention
