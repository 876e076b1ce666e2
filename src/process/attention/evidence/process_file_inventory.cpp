#include "process/attention/evidence/process_file_inventory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace plax::attention {
namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::optional<std::string> read_link_at(int dir_fd, const char* name) {
  char target[4096];
  const ssize_t n = ::readlinkat(dir_fd, name, target, sizeof target);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(n));
}

/// Whether the descriptor's open flags (octal "flags:" of its fdinfo) allow writing.
bool opened_for_writing(int fdinfo_dir, const char* name) {
  platform::UniqueFd fd(::openat(fdinfo_dir, name, O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char text[512];
  const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return false;
  const std::string_view info(text, static_cast<std::size_t>(n));
  const std::size_t at = info.find("flags:");
  if (at == std::string_view::npos) return false;
  std::size_t pos = at + 6;
  while (pos < info.size() && (info[pos] == '\t' || info[pos] == ' ')) ++pos;
  unsigned flags = 0;
  if (std::from_chars(info.data() + pos, info.data() + info.size(), flags, 8).ec != std::errc{}) {
    return false;
  }
  return (flags & O_ACCMODE) != O_RDONLY || (flags & O_APPEND) != 0;
}

}  // namespace

std::expected<std::vector<OpenFileEntry>, OpenFilesFailure> list_process_open_files(pid_t pid) {
  if (pid <= 0) return std::unexpected(OpenFilesFailure::Unavailable);
  char fd_path[48];
  char fdinfo_path[48];
  std::snprintf(fd_path, sizeof fd_path, "/proc/%d/fd", static_cast<int>(pid));
  std::snprintf(fdinfo_path, sizeof fdinfo_path, "/proc/%d/fdinfo", static_cast<int>(pid));
  std::unique_ptr<DIR, CloseDir> dir(::opendir(fd_path));
  if (!dir) return std::unexpected(OpenFilesFailure::Unavailable);
  platform::UniqueFd fdinfo(::open(fdinfo_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int dir_fd = ::dirfd(dir.get());
  std::vector<OpenFileEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      // A process that ends while its table is read leaves the listing short: not a list.
      if (errno != 0) return std::unexpected(OpenFilesFailure::Unavailable);
      break;
    }
    if (entry->d_name[0] == '.') continue;
    // The descriptor's link leads to the open file itself, even when its path was removed.
    struct stat info {};
    if (::fstatat(dir_fd, entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
    if (entries.size() == kMaxInventoryFiles) {
      return std::unexpected(OpenFilesFailure::TooManyFiles);
    }
    OpenFileEntry file;
    file.path = read_link_at(dir_fd, entry->d_name).value_or(std::string{});
    file.identity = {static_cast<std::uint64_t>(info.st_dev),
                     static_cast<std::uint64_t>(info.st_ino)};
    file.writable = fdinfo && opened_for_writing(fdinfo.get(), entry->d_name);
    entries.push_back(std::move(file));
  }
  return entries;
}

std::optional<std::vector<OpenFileEntry>> take_process_file_inventory(pid_t pid) {
  auto files = list_process_open_files(pid);
  if (!files) return std::nullopt;
  return std::move(*files);
}

std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

bool file_held_open_by_process(const std::filesystem::path& path, pid_t pid) {
  const auto identity = regular_file_identity(path);
  if (!identity) return false;
  const auto inventory = take_process_file_inventory(pid);
  if (!inventory) return false;
  for (const OpenFileEntry& entry : *inventory) {
    if (entry.identity == *identity) return true;
  }
  return false;
}

}  // namespace plax::attention
