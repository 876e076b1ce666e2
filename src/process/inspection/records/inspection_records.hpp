#pragma once

// The records that the inspection worker, the process tree scan and the listening-port listing
// exchange, and the answer every port-inspection requester receives.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "process/manager/process_snapshot.hpp"

namespace plax::inspection {

/// One managed process that a job inspects, derived from its snapshot.
struct InspectionTarget {
  std::optional<uint64_t> run_epoch;
  /// Present only when above 0.
  std::optional<uint32_t> pid;
  /// Present only when above 0.
  std::optional<uint32_t> pgid;
  int64_t process_id = 0;
  ProcessStatus status = ProcessStatus::Stopped;

  friend bool operator==(const InspectionTarget&, const InspectionTarget&) = default;
};

/// The operating-system processes of one managed process: its root and descendants.
struct PortScanItem {
  std::vector<int32_t> pids;
  std::optional<uint32_t> pgid;
  int64_t process_id = 0;
};

/// One TCP port a process listens on.
struct ListeningPort {
  /// The full URL to open.
  std::string url;
  /// What the user interface shows.
  std::string display;
  /// The transport label.
  std::string protocol;
  /// Whether the socket accepts connections on every IPv4 interface.
  bool is_public = false;

  friend bool operator==(const ListeningPort&, const ListeningPort&) = default;
};

/// How an inspection answer came about.
struct InspectionMetadata {
  uint64_t age_ms = 0;
  std::string source;
  uint64_t generation = 0;
  std::optional<std::string> error;
  uint64_t subprocesses = 0;
  uint64_t os_time_ms = 0;
  uint64_t inspected_pids = 0;
  uint64_t queue_wait_ms = 0;
  uint64_t retained_bytes_scanned = 0;

  friend bool operator==(const InspectionMetadata&, const InspectionMetadata&) = default;
};

/// The answer for one inspected managed process.
struct ProcessInspection {
  int64_t process_id = 0;
  std::optional<uint64_t> run_epoch;
  std::vector<ListeningPort> ports;
  InspectionMetadata metadata;
  /// The ports of each pid of the tree that listens.
  std::map<int32_t, std::vector<ListeningPort>> by_pid;

  friend bool operator==(const ProcessInspection&, const ProcessInspection&) = default;
};

/// Targets of the snapshots that have a positive pid or pgid, ordered by process id (stable).
std::vector<InspectionTarget> build_inspection_targets(std::span<const ProcessSnapshot> snapshots);

/// Whether the per-job inspection lines are written: PLAX_PORT_INSPECTION_METRICS is exactly
/// "1". Read once per process, on the first call.
bool port_inspection_metrics_enabled();

/// The switch for one value of the variable (null when it is not set).
bool port_inspection_metrics_switch(const char* value);

}  // namespace plax::inspection
