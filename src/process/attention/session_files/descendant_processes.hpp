#pragma once

// The processes below a managed process in a process-table snapshot, and the processes that
// hold one candidate session file, both in one fixed order: nearest to the root first, then
// by pid.

#include <cstdint>
#include <span>
#include <vector>

#include "process/attention/identity/process_table_snapshot.hpp"

namespace plax::attention {

struct DescendantProcess {
  /// The creation time from the snapshot; only compared.
  std::uint64_t start_time = 0;
  std::int32_t pid = 0;
  /// Parent steps from this process up to the root; 0 for the root.
  std::uint64_t depth = 0;

  friend bool operator==(const DescendantProcess&, const DescendantProcess&) = default;
};

/// One process holding a candidate session file.
struct SessionFileHolder {
  std::uint64_t start_time = 0;
  std::int32_t pid = 0;
  std::uint64_t depth = 0;
  bool writable = false;

  friend bool operator==(const SessionFileHolder&, const SessionFileHolder&) = default;
};

/// The root and every process of the snapshot that reaches it through parents each created
/// no later than its child, by ascending depth, then pid. Nothing when the root is not in the
/// snapshot; a process whose chain loops, breaks or passes through a parent created after its
/// child is left out, and pid 0 and below never appear.
std::vector<DescendantProcess> descendant_processes(const ProcessTableSnapshot& snapshot,
                                                    std::int32_t root_pid);

/// Sorts a holder list by ascending depth, then pid.
void sort_session_file_holders(std::vector<SessionFileHolder>& holders);

/// Same length and, position by position, the same start time, pid, depth and writability.
bool holder_lists_equal(std::span<const SessionFileHolder> a, std::span<const SessionFileHolder> b);

}  // namespace plax::attention
