#include "platform/proc_process_usage.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/proc_process_table.hpp"

namespace plax::platform {
namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::optional<int32_t> pid_of_entry(const char* name) {
  int32_t pid = 0;
  const std::string_view text(name);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

/// Field 2 of /proc/<pid>/statm: resident pages.
uint64_t resident_bytes(int32_t pid, uint64_t page_size) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  auto text = read_proc_file(path);
  if (!text) return 0;
  const size_t blank = text->find(' ');
  if (blank == std::string::npos) return 0;
  uint64_t pages = 0;
  const char* begin = text->data() + blank + 1;
  std::from_chars(begin, text->data() + text->size(), pages);
  return pages * page_size;
}

std::expected<std::string, IoError> executable_path_of(int32_t pid) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(pid));
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(path, target.data(), target.size());
  if (length < 0) return std::unexpected(IoError::from_errno(errno, path));
  target.resize(static_cast<size_t>(length));
  return target;
}

std::optional<double> seconds_since_boot() {
  timespec now{};
  if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

float cpu_percent_over(uint64_t cpu_ticks, uint64_t ticks_per_second, double elapsed_seconds) {
  if (elapsed_seconds <= 0 || ticks_per_second == 0) return 0;
  const double seconds = static_cast<double>(cpu_ticks) / static_cast<double>(ticks_per_second);
  return static_cast<float>(seconds / elapsed_seconds * 100.0);
}

std::expected<void, IoError> ProcessUsageTable::refresh(VanishedProcesses vanished) {
  std::unique_ptr<DIR, CloseDir> dir(::opendir("/proc"));
  if (!dir) return std::unexpected(IoError::from_errno(errno, "/proc"));
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const uint64_t ticks_per_second = ticks > 0 ? static_cast<uint64_t>(ticks) : 100;
  const long page = ::sysconf(_SC_PAGESIZE);
  const uint64_t page_size = page > 0 ? static_cast<uint64_t>(page) : 4096;
  const std::optional<double> now = seconds_since_boot();
  const double elapsed = now && last_refresh_ ? *now - *last_refresh_ : 0;

  std::vector<ProcessUsage> processes;
  std::unordered_map<int32_t, Known> known;
  while (dirent* entry = ::readdir(dir.get())) {
    const auto pid = pid_of_entry(entry->d_name);
    if (!pid) continue;
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(*pid));
    const auto text = read_proc_file(path);
    if (!text) continue;  // ended while the table was read
    const auto stat = parse_proc_stat(*text);
    if (!stat) continue;

    ProcessUsage usage;
    usage.pid = *pid;
    usage.ppid = stat->ppid;
    usage.name = std::string(proc_stat_name(*text).value_or(""));
    usage.memory_bytes = resident_bytes(*pid, page_size);
    const uint64_t cpu_ticks = stat->user_ticks + stat->system_ticks;

    const auto previous = known_.find(*pid);
    const bool same_process =
        previous != known_.end() && previous->second.start_ticks == stat->start_ticks;
    if (same_process) {
      const ProcessUsage& before = processes_[previous->second.index];
      const uint64_t spent =
          cpu_ticks >= previous->second.cpu_ticks ? cpu_ticks - previous->second.cpu_ticks : 0;
      usage.cpu_percent = cpu_percent_over(spent, ticks_per_second, elapsed);
      if (before.executable_path) usage.executable_path = before.executable_path;
    } else if (last_refresh_ &&
               static_cast<double>(stat->start_ticks) / static_cast<double>(ticks_per_second) >=
                   *last_refresh_) {
      // Started since the last refresh: all of its CPU time falls in the interval.
      usage.cpu_percent = cpu_percent_over(cpu_ticks, ticks_per_second, elapsed);
    }
    if (!usage.executable_path) usage.executable_path = executable_path_of(*pid);

    known[*pid] = Known{stat->start_ticks, cpu_ticks, processes.size()};
    processes.push_back(std::move(usage));
  }
  if (vanished == VanishedProcesses::Keep) {
    for (const auto& [pid, entry] : known_) {
      if (known.contains(pid)) continue;
      known[pid] = Known{entry.start_ticks, entry.cpu_ticks, processes.size()};
      processes.push_back(processes_[entry.index]);
    }
  }
  processes_ = std::move(processes);
  known_ = std::move(known);
  if (now) last_refresh_ = now;
  return {};
}

}  // namespace plax::platform
