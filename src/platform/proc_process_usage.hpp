#pragma once

// The system's process table with what each process costs: resident memory from
// /proc/<pid>/statm and CPU usage from the change of utime + stime in /proc/<pid>/stat
// between two refreshes. A process is the same process across refreshes only when both
// its pid and its start time match, so a reused pid never inherits another's CPU time.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/io_error.hpp"

namespace plax::platform {

/// One process of a usage sample.
struct ProcessUsage {
  int32_t pid = 0;
  /// 0 when the process has no parent.
  int32_t ppid = 0;
  /// The command name of /proc/<pid>/stat (at most 15 bytes).
  std::string name;
  /// The target of /proc/<pid>/exe, or why it could not be read (kernel threads have
  /// none; another user's processes may refuse it).
  std::expected<std::string, IoError> executable_path =
      std::unexpected(IoError{IoErrorKind::NotFound, "not read yet"});
  uint64_t memory_bytes = 0;
  /// Percent of one CPU over the interval since the previous refresh; 0 on the first
  /// sample of a process that existed before that refresh.
  float cpu_percent = 0;
};

/// Whether a refresh keeps processes that have ended since the previous one.
enum class VanishedProcesses { Keep, Remove };

/// A process table kept across refreshes so that CPU usage has an interval to measure.
class ProcessUsageTable {
 public:
  /// Reads every process of /proc. Executable paths are read only for processes whose
  /// path is not known yet. Fails only when /proc itself cannot be listed.
  std::expected<void, IoError> refresh(VanishedProcesses vanished);

  /// The processes of the last refresh, in no particular order.
  std::span<const ProcessUsage> processes() const { return processes_; }

 private:
  struct Known {
    uint64_t start_ticks = 0;
    uint64_t cpu_ticks = 0;
    size_t index = 0;
  };

  std::vector<ProcessUsage> processes_;
  std::unordered_map<int32_t, Known> known_;
  /// Seconds since boot at the last refresh (the clock /proc start times count on).
  std::optional<double> last_refresh_;
};

/// Percent of one CPU that `cpu_ticks` clock ticks make over `elapsed_seconds`; 0 when
/// no time has passed.
float cpu_percent_over(uint64_t cpu_ticks, uint64_t ticks_per_second, double elapsed_seconds);

}  // namespace plax::platform
