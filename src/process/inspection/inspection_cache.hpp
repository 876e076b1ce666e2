#pragma once

// Answers of earlier scans, kept by the inspection worker between jobs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "process/inspection/records/inspection_records.hpp"

namespace plax::inspection {

/// The (pid, start time) pairs of a tree, in tree order: a new, ended or replaced process in
/// the tree changes it.
using TreeFingerprint = std::vector<std::pair<int32_t, uint64_t>>;

struct InspectionCacheEntry {
  InspectionTarget target;
  std::optional<uint64_t> root_start_time;
  ProcessInspection result;
  TreeFingerprint fingerprint;
  std::vector<uint32_t> job_pids;
  std::chrono::steady_clock::time_point stored_at;
  /// Set when callers asked for fresh answers: never served, still checked for pid reuse.
  bool stale = false;
};

inline constexpr size_t kInspectionCacheCapacity = 512;

struct InspectionCache {
  std::unordered_map<int64_t, InspectionCacheEntry> entries;
  /// The last generation number handed out; only grows.
  uint64_t generation_counter = 0;

  void mark_all_stale() {
    for (auto& [id, entry] : entries) entry.stale = true;
  }
};

}  // namespace plax::inspection
