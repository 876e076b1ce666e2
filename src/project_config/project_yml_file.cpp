#include "project_config/project_yml_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "project_config/atomic_write.hpp"
#include "project_config/project_yml_hash.hpp"

namespace plax {

namespace {

std::string os_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::string file_text(std::string yaml, bool with_header) {
  if (!with_header) return yaml;
  std::string text(project_yml_header_line());
  text += yaml;
  return text;
}

}  // namespace

bool project_yml_exists(const std::filesystem::path& project_folder) {
  struct stat info {};
  return ::stat((project_folder / "plax.yml").c_str(), &info) == 0;
}

std::expected<std::optional<std::string>, AppError> read_project_yml_bytes(
    const std::filesystem::path& project_folder) {
  const std::filesystem::path target = project_folder / "plax.yml";
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return std::unexpected(AppError::Io{os_error_text(errno)});
  }
  // Read one byte past the limit to tell a file of exactly the limit from a larger one.
  std::string bytes;
  bytes.resize(kMaxProjectYmlBytes + 1);
  size_t filled = 0;
  int read_error = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      read_error = errno;
      break;
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  struct stat info {};
  const bool have_size = ::fstat(fd, &info) == 0;
  ::close(fd);
  if (read_error != 0) {
    return std::unexpected(AppError::Io{os_error_text(read_error)});
  }
  if (filled > kMaxProjectYmlBytes) {
    const auto size = have_size ? static_cast<uint64_t>(info.st_size) : filled;
    return std::unexpected(AppError::Other{fmt::format("plax.yml is too large: {}KB (max {}KB)",
                                                       size / 1024, kMaxProjectYmlBytes / 1024)});
  }
  bytes.resize(filled);
  return std::optional(std::move(bytes));
}

std::expected<PlaxConfig, AppError> read_project_config(
    const std::filesystem::path& project_folder) {
  auto bytes = read_project_yml_bytes(project_folder);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return PlaxConfig{};
  auto parsed = parse_project_yml(**bytes);
  if (!parsed) return std::unexpected(AppError::Yaml{parsed.error()});
  return std::move(*parsed);
}

std::expected<std::optional<LoadedProjectYml>, AppError> load_project_yml(
    const std::filesystem::path& project_folder) {
  auto bytes = read_project_yml_bytes(project_folder);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<LoadedProjectYml>{};
  auto parsed = parse_project_yml(**bytes);
  if (!parsed) return std::unexpected(AppError::Yaml{parsed.error()});
  return std::optional(LoadedProjectYml{std::move(*parsed), yml_content_hash(**bytes)});
}

std::expected<void, std::string> write_project_yml(const std::filesystem::path& project_folder,
                                                   const PlaxConfig& config, bool with_header) {
  auto yaml = serialize_project_yml(config);
  if (!yaml) return std::unexpected(yaml.error());
  return replace_project_yml_atomically(project_folder, file_text(std::move(*yaml), with_header));
}

std::expected<void, AppError> write_project_yml_in_place(
    const std::filesystem::path& project_folder, const PlaxConfig& config, bool with_header) {
  auto yaml = serialize_project_yml(config);
  if (!yaml) return std::unexpected(AppError::Yaml{yaml.error()});
  auto replaced =
      replace_project_yml_atomically(project_folder, file_text(std::move(*yaml), with_header));
  if (!replaced) return std::unexpected(AppError::Io{replaced.error()});
  return {};
}

}  // namespace plax
