#include "process/attention/discovery/session_discovery_diagnostics.hpp"

#include <limits>

#include "process/attention/observations/agent_session_identity_record.hpp"

namespace plax::attention {
namespace {

constexpr std::string_view kDiscoveryStartEvent = "agent-session-discovery-start";
constexpr std::string_view kNativeUnsupportedEvent = "agent-session-native-unsupported";
constexpr std::string_view kNativeErrorEvent = "agent-session-native-error";

AgentSessionIdentityMeta native_meta(int64_t process_id, AgentToolType provider,
                                     std::string result) {
  AgentSessionIdentityMeta meta;
  meta.process_id = process_id;
  meta.provider = provider;
  meta.source = DiagnosticSource::ProviderNative;
  meta.result = std::move(result);
  return meta;
}

std::optional<std::string> plan_version(const ProviderDiscoveryPlan& plan) {
  auto label = evidence_kind_label(plan.variant);
  if (!label) return std::nullopt;
  return usable_provider_version(*label);
}

}  // namespace

void emit_session_discovery_start(DiagnosticsSlot& slot, int64_t process_id,
                                  std::optional<AgentToolType> provider, bool resumes_session,
                                  PlanSlot plan_slot, const ProviderDiscoveryPlan* plan) {
  if (resumes_session) return;
  auto handle = take_diagnostics_handle(slot);
  if (!handle) return;
  const AgentToolType kind = provider.value_or(AgentToolType::Generic);
  auto start = native_meta(process_id, kind, "started");
  if (plan_slot == PlanSlot::Plan && plan != nullptr) start.provider_version = plan_version(*plan);
  send_agent_session_diagnostic(*handle, kDiscoveryStartEvent, DiagnosticLevel::Debug, start);
  if (plan_slot == PlanSlot::Empty) {
    send_agent_session_diagnostic(*handle, kNativeUnsupportedEvent, DiagnosticLevel::Warn,
                                  native_meta(process_id, kind, "unsupported"));
  }
  release_diagnostics_handle(handle);
}

void send_native_discovery_error(const DiagnosticsHandle& handle, int64_t process_id,
                                 AgentToolType provider, std::optional<std::string_view> label,
                                 uint64_t elapsed_ms) {
  auto meta = native_meta(process_id, provider, "error");
  if (label) meta.provider_version = usable_provider_version(*label);
  meta.elapsed_ms = elapsed_ms;
  send_agent_session_diagnostic(handle, kNativeErrorEvent, DiagnosticLevel::Error, meta);
}

void emit_native_discovery_error(DiagnosticsSlot& slot, int64_t process_id,
                                 const ProviderDiscoveryPlan& plan) {
  auto handle = take_diagnostics_handle(slot);
  if (!handle) return;
  send_native_discovery_error(*handle, process_id, discovery_provider(plan.variant),
                              evidence_kind_label(plan.variant), 0);
  release_diagnostics_handle(handle);
}

WorkerStartReporter::WorkerStartReporter(DiagnosticsSlot& slot, int64_t process_id,
                                         const ProviderDiscoveryPlan& plan)
    : handle_(take_diagnostics_handle(slot)),
      label_(plan_version(plan)),
      process_id_(process_id),
      provider_(discovery_provider(plan.variant)) {}

void WorkerStartReporter::report_worker_start_failure(uint64_t elapsed_ms) && {
  if (!handle_) return;
  send_native_discovery_error(*handle_, process_id_, provider_, label_, elapsed_ms);
  release_diagnostics_handle(handle_);
}

uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(elapsed);
  if (ms.count() >= static_cast<double>(std::numeric_limits<uint64_t>::max())) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(ms.count());
}

}  // namespace plax::attention
