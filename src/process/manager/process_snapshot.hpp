#pragma once

// The record a requester passes for one managed process: what the process registry knows about
// it at one moment, taken under the process's lock.

#include <cstdint>
#include <optional>
#include <string_view>

namespace plax {

/// Life-cycle status of a managed process; the numbers are part of the wire format.
enum class ProcessStatus : uint8_t {
  Stopped = 0,
  Starting = 1,
  Running = 2,
  Stopping = 3,
  Exited = 4,
  Failed = 5,
};

/// True while the process may hold operating-system processes (starting, running, stopping).
constexpr bool process_status_is_live(ProcessStatus status) {
  return status == ProcessStatus::Starting || status == ProcessStatus::Running ||
         status == ProcessStatus::Stopping;
}

/// "stopped", "starting", ...: the status in JSON and on the wire.
constexpr std::string_view process_status_wire_name(ProcessStatus status) {
  constexpr std::string_view kNames[] = {"stopped",  "starting", "running",
                                         "stopping", "exited",   "failed"};
  const auto index = static_cast<uint8_t>(status);
  return index < std::size(kNames) ? kNames[index] : std::string_view("stopped");
}

/// "Stopped", "Starting", ...: the status in log lines.
constexpr std::string_view process_status_log_name(ProcessStatus status) {
  constexpr std::string_view kNames[] = {"Stopped",  "Starting", "Running",
                                         "Stopping", "Exited",   "Failed"};
  const auto index = static_cast<uint8_t>(status);
  return index < std::size(kNames) ? kNames[index] : std::string_view("Stopped");
}

/// One managed process as the registry saw it.
struct ProcessSnapshot {
  int64_t id = 0;
  std::optional<uint32_t> pid;
  std::optional<uint32_t> pgid;
  std::optional<uint64_t> run_epoch;
  ProcessStatus status = ProcessStatus::Stopped;

  friend bool operator==(const ProcessSnapshot&, const ProcessSnapshot&) = default;
};

}  // namespace plax
