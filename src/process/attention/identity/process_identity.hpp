#pragma once

// A process named in time: its pid together with its creation time, so that a reused pid never
// passes for the process that held it before.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace plax::attention {

/// A pid and its creation time in 100-nanosecond units since 1601-01-01 UTC (the boot time,
/// read once per run, plus the /proc start ticks).
struct ProcessStartIdentity {
  std::int32_t pid = 0;
  std::uint64_t creation_time = 0;

  friend bool operator==(const ProcessStartIdentity&, const ProcessStartIdentity&) = default;
};

/// What a live process reports about itself.
struct ProcessIdentity {
  /// The parent id lies in 1 to 2147483647.
  bool parent_present = false;
  std::int32_t parent_pid = 0;
  std::uint64_t creation_time = 0;

  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

/// The identity of a running process; nothing for pid 0 or below, a process that is gone or
/// has exited (a zombie), or an unreadable /proc entry.
std::optional<ProcessIdentity> query_process_identity(std::int32_t pid);

/// The start text of a process that Claude Code's session files are compared with. Its format
/// is not settled on Linux, so there is none and callers skip the comparison.
std::optional<std::string> query_process_start_text(
    std::int32_t pid, const std::map<std::string, std::string>& environment);

}  // namespace plax::attention
