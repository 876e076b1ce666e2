#pragma once

// When a process's statistics count as changed, and what a change tells the front end:
// small moves of CPU and memory are kept quiet so that the event only speaks when something
// of interest moved.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "process/supervision/process_tree_stats.hpp"

namespace plax {

/// Percentage points CPU must move by to count as a change.
inline constexpr float kCpuChangeThreshold = 0.5F;
/// Bytes memory must move by to count as a change (2 MiB).
inline constexpr uint64_t kMemoryChangeThreshold = 2097152;

/// The statistics last stored on an instance; all absent before its first sample.
struct LastProcessStats {
  std::optional<float> cpu_percent;
  std::optional<uint64_t> memory_bytes;
  std::optional<uint32_t> active_subprocess_count;
};

/// True when `fresh` differs from `last` in something worth reporting: a first value, CPU
/// by at least 0.5 points, memory by at least 2 MiB, or another subprocess count.
bool process_stats_changed(const LastProcessStats& last, const ProcessTreeStats& fresh);

/// The revision after `revision`, staying at the largest value once it is reached.
uint64_t next_stats_revision(uint64_t revision);

/// Whole seconds a run has been up at `now` (0 when `now` is earlier); nothing without a
/// start time.
std::optional<uint64_t> run_uptime_seconds(
    std::optional<std::chrono::steady_clock::time_point> started_at,
    std::chrono::steady_clock::time_point now);

/// One changed process of a "process-stats-updated" event.
struct ProcessStatsDelta {
  int64_t process_id = 0;
  int64_t project_id = 0;
  uint64_t run_epoch = 0;
  uint32_t pid = 0;
  uint64_t stats_revision = 0;
  float cpu_percent = 0;
  uint64_t memory_bytes = 0;
  uint32_t active_subprocess_count = 0;
  std::optional<uint64_t> uptime_seconds;

  friend bool operator==(const ProcessStatsDelta&, const ProcessStatsDelta&) = default;
};

inline constexpr std::string_view kProcessStatsUpdatedEvent = "process-stats-updated";

/// Writes {"updates": [...]} with each delta's keys in wire order.
void write_process_stats_updated(nlohmann::ordered_json& payload,
                                 std::span<const ProcessStatsDelta> updates);

}  // namespace plax
