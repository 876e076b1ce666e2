#include "platform/proc_process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/unique_fd.hpp"

namespace plax::platform {
namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

template <typename Number>
std::optional<Number> parse_decimal(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

/// The next blank-separated field at or after `pos`, moving `pos` past it.
std::string_view next_field(std::string_view text, size_t& pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n')) ++pos;
  size_t start = pos;
  while (pos < text.size() && text[pos] != ' ' && text[pos] != '\n') ++pos;
  return text.substr(start, pos - start);
}

}  // namespace

std::optional<std::string> read_proc_file(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

namespace {

struct Clock {
  uint64_t boot_time = 0;
  uint64_t ticks_per_second = 100;
};

constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;
constexpr uint64_t kFileTimeUnitsPerSecond = 10'000'000ULL;

uint64_t creation_file_time(const Clock& clock, uint64_t start_ticks) {
  return kUnixEpochFileTime + clock.boot_time * kFileTimeUnitsPerSecond +
         start_ticks / clock.ticks_per_second * kFileTimeUnitsPerSecond +
         start_ticks % clock.ticks_per_second * kFileTimeUnitsPerSecond / clock.ticks_per_second;
}

std::optional<Clock> read_clock_once() {
  auto stat = read_proc_file("/proc/stat");
  if (!stat) return std::nullopt;
  auto boot_time = parse_boot_time(*stat);
  if (!boot_time) return std::nullopt;
  long ticks = ::sysconf(_SC_CLK_TCK);
  return Clock{*boot_time, ticks > 0 ? static_cast<uint64_t>(ticks) : 100};
}

// The boot time is read once per run: the kernel moves btime when the wall clock is stepped,
// and a process's creation time must stay the same for as long as this program compares it.
std::optional<Clock> read_clock() {
  static const std::optional<Clock> clock = read_clock_once();
  return clock;
}

std::optional<SystemProcess> read_process(const Clock& clock, int32_t pid) {
  auto stat = read_proc_stat(pid);
  if (!stat) return std::nullopt;
  const uint64_t since_epoch = creation_file_time(clock, stat->start_ticks) - kUnixEpochFileTime;
  return SystemProcess{pid, stat->ppid, since_epoch / kFileTimeUnitsPerSecond};
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After the name: state (field 3), ppid (field 4), ... starttime (field 22).
  size_t pos = close + 1;
  std::string_view fields[20];
  for (auto& field : fields) {
    field = next_field(text, pos);
    if (field.empty()) return std::nullopt;
  }
  auto ppid = parse_decimal<int32_t>(fields[1]);
  auto group = parse_decimal<int32_t>(fields[2]);
  auto user_ticks = parse_decimal<uint64_t>(fields[11]);
  auto system_ticks = parse_decimal<uint64_t>(fields[12]);
  auto start_ticks = parse_decimal<uint64_t>(fields[19]);
  if (fields[0].size() != 1 || !ppid || !group || !start_ticks || !user_ticks || !system_ticks) {
    return std::nullopt;
  }
  return ProcStat{*ppid, *start_ticks, fields[0][0], *group, *user_ticks, *system_ticks};
}

std::optional<std::string_view> proc_stat_name(std::string_view text) {
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  return text.substr(open + 1, close - open - 1);
}

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  auto text = read_proc_file(path);
  if (!text) return std::nullopt;
  return parse_proc_stat(*text);
}

std::optional<uint64_t> parse_boot_time(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.starts_with("btime ")) {
      size_t at = 5;
      return parse_decimal<uint64_t>(next_field(line, at));
    }
  }
  return std::nullopt;
}

std::expected<std::vector<SystemProcess>, IoError> read_system_process_table() {
  auto clock = read_clock();
  if (!clock) return std::unexpected(IoError{IoErrorKind::NotFound, "/proc/stat has no btime"});
  std::unique_ptr<DIR, CloseDir> dir(::opendir("/proc"));
  if (!dir) return std::unexpected(IoError::from_errno(errno, "/proc"));
  std::vector<SystemProcess> table;
  while (dirent* entry = ::readdir(dir.get())) {
    auto pid = parse_decimal<int32_t>(entry->d_name);
    if (!pid || *pid <= 0) continue;
    if (auto process = read_process(*clock, *pid)) table.push_back(*process);
  }
  return table;
}

std::expected<ProcessCreation, IoError> read_process_creation(pid_t pid) {
  if (pid <= 0) return std::unexpected(IoError::from_errno(ESRCH));
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  errno = 0;
  auto text = read_proc_file(path);
  if (!text) return std::unexpected(IoError::from_errno(errno != 0 ? errno : EIO));
  auto stat = parse_proc_stat(*text);
  if (!stat) return std::unexpected(IoError{IoErrorKind::InvalidData, "unreadable /proc stat"});
  auto clock = read_clock();
  if (!clock) return std::unexpected(IoError{IoErrorKind::NotFound, "/proc/stat has no btime"});
  return ProcessCreation{stat->ppid, creation_file_time(*clock, stat->start_ticks)};
}

std::optional<SystemProcess> read_system_process(pid_t pid) {
  auto clock = read_clock();
  if (!clock || pid <= 0) return std::nullopt;
  return read_process(*clock, pid);
}

}  // namespace plax::platform
