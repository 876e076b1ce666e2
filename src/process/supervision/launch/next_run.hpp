#pragma once

// The next run of a managed process from its configuration to a running, registered run:
// staged, launched into its pseudo terminal in the checked working folder, activated in
// place of the run the caller expects, registered for activity and announced. A launch that
// fails still becomes the process's run, failed, with its reason on its terminal.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "process/instance/run/output_collection.hpp"
#include "process/instance/run/run_output.hpp"
#include "process/manager/process_lifecycle_coordinator.hpp"
#include "process/manager/process_registry.hpp"
#include "process/manager/run_lifecycle/process_activity.hpp"
#include "process/manager/runtime_events/runtime_event_sink.hpp"

namespace plax {

inline constexpr std::string_view kProcessStartedEvent = "process-started";

struct NextRunRequest {
  ProcessLaunchConfig config;
  std::filesystem::path project_path;
  /// When given, the working folder must really lie inside it.
  std::optional<std::filesystem::path> canonical_root;
  /// The run the new one replaces; null when the slot must be vacant.
  ProcessInstanceHandle expected_previous;
  /// Stamped into the staged terminal before the launch (0: keep 80 x 24).
  uint16_t cols = 0;
  uint16_t rows = 0;
};

struct NextRunServices {
  ProcessRegistry* registry = nullptr;
  ProcessLifecycleCoordinator* lifecycle = nullptr;
  std::shared_ptr<ProcessActivityTable> activity;
  /// Where "process-status-changed" and "process-started" go; may be absent.
  std::shared_ptr<RuntimeEventSink> events;
  RunOutputLinks output;
};

struct LaunchedRun {
  ProcessInstanceHandle instance;
  std::shared_ptr<OutputCollection> output;
  uint32_t pid = 0;
};

/// Launches the next run. Errors: "Failed to start process: {}" for a failed launch (the
/// failed run is then registered and announced as failed), the slot and activation texts
/// when another start got there first.
std::expected<LaunchedRun, std::string> launch_next_run(NextRunRequest request,
                                                        const NextRunServices& services);

}  // namespace plax
