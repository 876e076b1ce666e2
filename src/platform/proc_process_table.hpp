#pragma once

// The system's process table from /proc: every process with its parent and start time.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.hpp"

namespace plax::platform {

/// The fields of /proc/<pid>/stat that identify a process in time.
struct ProcStat {
  int32_t ppid = 0;
  /// Clock ticks since boot.
  uint64_t start_ticks = 0;
  /// The state letter ('R', 'S', 'Z', ...).
  char state = 0;
  int32_t process_group = 0;
  /// Clock ticks spent in user mode (field 14) and in kernel mode (field 15).
  uint64_t user_ticks = 0;
  uint64_t system_ticks = 0;

  friend bool operator==(const ProcStat&, const ProcStat&) = default;
};

/// Reads a /proc/<pid>/stat text. The command name in parentheses may hold anything, ")" and
/// blanks included, so the fields are counted from the last ")".
std::optional<ProcStat> parse_proc_stat(std::string_view text);

/// The command name of a /proc/<pid>/stat text: what lies between the first "(" and the
/// last ")".
std::optional<std::string_view> proc_stat_name(std::string_view text);

/// A small /proc file read whole; nothing when it cannot be opened or read.
std::optional<std::string> read_proc_file(const char* path);

/// The /proc/<pid>/stat fields of one process, or nothing when it does not exist (any more).
std::optional<ProcStat> read_proc_stat(pid_t pid);

/// The boot time ("btime", seconds since the Unix epoch) of a /proc/stat text.
std::optional<uint64_t> parse_boot_time(std::string_view text);

/// One operating-system process.
struct SystemProcess {
  int32_t pid = 0;
  /// 0 when the process has no parent (the first process, kernel threads' root).
  int32_t ppid = 0;
  /// Whole seconds since the Unix epoch.
  uint64_t start_time = 0;

  friend bool operator==(const SystemProcess&, const SystemProcess&) = default;
};

/// Every process of /proc in the order the folder lists them; processes that end while the
/// table is read are left out.
std::expected<std::vector<SystemProcess>, IoError> read_system_process_table();

/// One process, or nothing when it does not exist (any more).
std::optional<SystemProcess> read_system_process(pid_t pid);

/// When a process was created and under which parent.
struct ProcessCreation {
  int32_t ppid = 0;
  /// 100-nanosecond units since 1601-01-01 UTC: the boot time plus the start ticks
  /// over the clock-tick rate. The whole seconds of it are `SystemProcess::start_time`.
  uint64_t creation_file_time = 0;

  friend bool operator==(const ProcessCreation&, const ProcessCreation&) = default;
};

/// The creation of one process: the one source of its identity in time, whether it is
/// captured at launch or checked before the process is acted on.
std::expected<ProcessCreation, IoError> read_process_creation(pid_t pid);

}  // namespace plax::platform
