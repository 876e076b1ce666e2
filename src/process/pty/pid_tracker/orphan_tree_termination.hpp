#pragma once

// Ending the process trees of orphaned tracker rows: each root is proven to be the process
// that was recorded, its descendants are collected and proven in turn, and only then is
// every member killed through its pidfd and the rows removed.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "db/pid_tracker.hpp"
#include "platform/pidfd_process.hpp"

namespace plax {

/// One opened process with its identity as read after it was opened.
struct ProcessIdentity {
  platform::PidfdProcess process;
  /// 100-nanosecond units since 1601-01-01 UTC.
  uint64_t creation_file_time = 0;
  int32_t pid = 0;
  int32_t ppid = 0;
};

/// Opens `pid` and reads its identity, or the reason it cannot be proven.
std::expected<ProcessIdentity, std::string> open_process_identity(pid_t pid);

/// Kills the trees of the selected rows that still run and removes the selected rows.
/// Rows held by a live host are ignored. Returns the number of trees ended.
PidTrackerResult<size_t> kill_orphan_process_tree(PidTracker& tracker,
                                                  std::span<const int64_t> row_ids);

}  // namespace plax
