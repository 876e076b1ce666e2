#pragma once

// A one-time picture of the system's process table, and the descent check over it.

#include <cstdint>
#include <map>
#include <optional>

#include "process/attention/identity/process_identity.hpp"

namespace plax::attention {

struct UnqueriedProcess {
  bool parent_present = false;
  std::int32_t parent_pid = 0;
};

/// Taken once by take_process_table_snapshot and never updated.
struct ProcessTableSnapshot {
  /// Every listed process whose identity could be queried.
  std::map<std::int32_t, ProcessIdentity> identities;
  /// Listed processes whose identity query failed (exited, or gone meanwhile), with the parent
  /// the listing reported.
  std::map<std::int32_t, UnqueriedProcess> unqueried;
  /// Start times in whole seconds since the Unix epoch, where the listing gave one.
  std::map<std::int32_t, std::uint64_t> statistics_start_times;
  /// Creation times of unqueried processes confirmed by a second source. Linux has no second
  /// source beside /proc, so this stays empty there.
  std::map<std::int32_t, std::uint64_t> fallback_creation_times;
};

/// Lists /proc and queries every process; never fails (missing information leaves maps short).
ProcessTableSnapshot take_process_table_snapshot();

/// The identity of `pid` when the snapshot shows it descending from (or being) the ancestor,
/// every parent created no later than its child; nothing otherwise.
std::optional<ProcessStartIdentity> resolve_descendant(const ProcessTableSnapshot& snapshot,
                                                       const ProcessStartIdentity& ancestor,
                                                       std::int32_t pid);

}  // namespace plax::attention
