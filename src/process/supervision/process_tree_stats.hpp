#pragma once

// What a managed process's whole tree costs in one sample of the process table: memory
// and CPU summed over the tree, and how many of its subprocesses are busy. Managed
// processes started by another managed process are left to their own entry.

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/proc_process_usage.hpp"
#include "process/supervision/child_process_index.hpp"

namespace plax {

struct ProcessTreeStats {
  uint64_t memory_bytes = 0;
  /// Never below 0.
  float cpu_percent = 0;
  /// Saturates at the largest value.
  uint32_t active_subprocess_count = 0;

  friend bool operator==(const ProcessTreeStats&, const ProcessTreeStats&) = default;
};

/// One sample of the process table with its lookups built once for every root.
struct ProcessSample {
  explicit ProcessSample(std::span<const platform::ProcessUsage> table);

  std::unordered_map<int32_t, const platform::ProcessUsage*> by_pid;
  ChildProcessIndex children;
};

/// The statistics of `root`'s tree. A descendant in `excluded` is left out with its whole
/// subtree; the root itself never counts as a busy subprocess.
ProcessTreeStats compute_process_tree_stats(int32_t root, const ProcessSample& sample,
                                            const std::unordered_set<int32_t>& excluded);

/// The statistics of every root, the sample indexed once.
std::unordered_map<int32_t, ProcessTreeStats> compute_tree_stats_by_pid(
    std::span<const platform::ProcessUsage> table, std::span<const int32_t> roots,
    const std::unordered_set<int32_t>& excluded);

/// True for the names of interactive and wrapper shells: the part after the last "/",
/// leading dashes (login shells) removed, blanks trimmed, in any ASCII case.
bool is_shell_process_name(std::string_view name);

}  // namespace plax
