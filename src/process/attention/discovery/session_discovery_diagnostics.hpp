#pragma once

// The diagnostics of native session discovery: its start, a provider without native
// discovery, and a discovery that could not run or could not name the session.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "process/attention/discovery/provider_discovery_plan.hpp"
#include "process/attention/observations/session_diagnostics_channel.hpp"

namespace plax::attention {

/// The launch's plan as the start path holds it.
enum class PlanSlot : uint8_t {
  /// The provider has no native discovery.
  Empty,
  Plan,
  /// A plan was meant but could not be prepared.
  Unusable,
};

/// "agent-session-discovery-start", then "agent-session-native-unsupported" for an empty slot;
/// nothing for a launch that resumes a known session.
void emit_session_discovery_start(DiagnosticsSlot& slot, int64_t process_id,
                                  std::optional<AgentToolType> provider, bool resumes_session,
                                  PlanSlot plan_slot, const ProviderDiscoveryPlan* plan);

/// "agent-session-native-error" with `elapsedMs` 0: the plan could not be given to a worker.
void emit_native_discovery_error(DiagnosticsSlot& slot, int64_t process_id,
                                 const ProviderDiscoveryPlan& plan);

/// "agent-session-native-error" through a taken handle.
void send_native_discovery_error(const DiagnosticsHandle& handle, int64_t process_id,
                                 AgentToolType provider, std::optional<std::string_view> label,
                                 uint64_t elapsed_ms);

/// What the start path keeps to report a worker that failed to start.
class WorkerStartReporter {
 public:
  WorkerStartReporter(DiagnosticsSlot& slot, int64_t process_id, const ProviderDiscoveryPlan& plan);

  /// Sends "agent-session-native-error" with the elapsed milliseconds.
  void report_worker_start_failure(uint64_t elapsed_ms) &&;

 private:
  std::optional<DiagnosticsHandle> handle_;
  std::optional<std::string> label_;
  int64_t process_id_ = 0;
  AgentToolType provider_ = AgentToolType::Generic;
};

/// Milliseconds since `start`, saturating.
uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start);

}  // namespace plax::attention
