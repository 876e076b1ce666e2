#pragma once

// One inspection job's answers: each managed process's listening ports over its whole tree,
// served from the cache while the tree is unchanged, with pid reuse detected by start times.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "process/inspection/inspection_cache.hpp"
#include "process/manager/process_snapshot.hpp"
#include "process/ports/listening_ports.hpp"

namespace plax::inspection {

/// Root pid to the pids of its tree, root first.
using TreeMap = std::unordered_map<int32_t, std::vector<int32_t>>;
/// Pid to start time (whole seconds since the Unix epoch).
using StartTimeMap = std::unordered_map<int32_t, uint64_t>;

/// What the scan reads from outside: the monotonic clock and the port listing.
struct ScanEnvironment {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<ports::PortsByProcess(std::span<const PortScanItem>, ports::PortsByPid&)>
      list_ports = [](std::span<const PortScanItem> items, ports::PortsByPid& by_pid) {
        return ports::parse_listening_ports(items, by_pid);
      };
};

/// Answers one job: one `ProcessInspection` per managed process of `snapshots`. Runs the port
/// listing at most once. Returns an empty list, leaving the cache as it was, when the job's
/// cancel token is raised by the time a listing returns.
std::vector<ProcessInspection> scan_process_tree(InspectionCache& cache,
                                                 std::span<const ProcessSnapshot> snapshots,
                                                 std::span<const uint32_t> job_pids,
                                                 const TreeMap& trees,
                                                 const StartTimeMap& start_times,
                                                 const ScanEnvironment& environment = {});

/// An optional text in the form the metrics line shows it: None, or Some("...") escaped.
std::string debug_optional_text(const std::optional<std::string>& text);

}  // namespace plax::inspection
