#include "process/attention/session_files/bounded_file_reads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>

#include "common/unicode_text.hpp"
#include "platform/unique_fd.hpp"
#include "process/attention/evidence/evidence_file_read.hpp"
#include "process/attention/evidence/evidence_time.hpp"

namespace plax::attention {
namespace {

bool same_contents_stamp(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

std::optional<std::string> read_stable_small_file(const std::filesystem::path& path) {
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(before.st_size) > kStableSmallFileLimit) return std::nullopt;
  auto bytes = read_file_bounded(path, kStableSmallFileLimit);
  if (!bytes) return std::nullopt;
  struct stat after {};
  if (::lstat(path.c_str(), &after) != 0 || !same_contents_stamp(before, after)) {
    return std::nullopt;
  }
  if (bytes->size() != static_cast<std::size_t>(before.st_size)) return std::nullopt;
  return bytes;
}

std::expected<std::string, IoError> read_file_prefix(const std::filesystem::path& path,
                                                     std::size_t limit) {
  // O_NONBLOCK: a FIFO at the path must not hang the open.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(IoError::from_errno(errno));
  std::string bytes;
  char buffer[16'384];
  while (bytes.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - bytes.size());
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::from_errno(errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

ModificationCheck modified_within(const std::filesystem::path& path, std::int64_t lower_ms,
                                  std::int64_t upper_ms) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return {};
  const std::int64_t modified_ms =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  // A time from 1970 on cannot fall below a floored lower bound, so the evidence window,
  // floored at 0, gives the same answer.
  return {in_evidence_window(modified_ms, lower_ms, upper_ms), modified_ms};
}

std::optional<std::int32_t> parse_pid_hint(std::string_view bytes) {
  if (bytes.size() > 32 || !text::is_valid_utf8(bytes)) return std::nullopt;
  if (bytes.ends_with("\r\n")) {
    bytes.remove_suffix(2);
  } else if (bytes.ends_with('\n')) {
    bytes.remove_suffix(1);
  }
  constexpr std::string_view kPrefix = "pid=";
  if (!bytes.starts_with(kPrefix)) return std::nullopt;
  const std::string_view digits = bytes.substr(kPrefix.size());
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int32_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc{} || end != digits.data() + digits.size() || pid < 1) {
    return std::nullopt;
  }
  return pid;
}

std::filesystem::path join_relative_path(const std::filesystem::path& base,
                                         std::string_view relative) {
  std::filesystem::path joined = base;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    if (end > start) joined /= std::filesystem::path(relative.substr(start, end - start));
    start = end + 1;
  }
  return joined;
}

}  // namespace plax::attention
