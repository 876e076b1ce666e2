#include "process/attention/discovery/provider_session_discovery.hpp"

#include <algorithm>
#include <system_error>

#include "process/attention/discovery/gemini_chat_discovery.hpp"
#include "process/attention/discovery/opencode_run_log_discovery.hpp"
#include "process/attention/discovery/session_discovery_diagnostics.hpp"

namespace plax::attention {
namespace {

DiscoveryOutcome run_antigravity(const AntigravityDiscovery& plan, DiscoveryContext& context) {
  while (true) {
    if (!wait_or_stop(context.control, kDiscoveryPollInterval))
      return DiscoveryOutcome::no_result();
    if (!process_unchanged(context.plan.process)) return DiscoveryOutcome::no_result();
    std::error_code error;
    (void)std::filesystem::symlink_status(plan.cli_log_path, error);
    // A log that exists means the tool wrote its session elsewhere than this discovery reads.
    if (!error) return DiscoveryOutcome::native_error();
    if (error != std::errc::no_such_file_or_directory || plan.marker != 0) {
      return DiscoveryOutcome::native_error();
    }
  }
}

// Amp and Copilot keep no session evidence this discovery can read: a running process is
// reported as such at once.
DiscoveryOutcome run_without_evidence(DiscoveryContext& context) {
  const auto stopped = [&] { return context.control.stop.load(); };
  if (stopped() || !process_unchanged(context.plan.process)) return DiscoveryOutcome::no_result();
  if (stopped()) return DiscoveryOutcome::no_result();
  return process_unchanged(context.plan.process) ? DiscoveryOutcome::native_error()
                                                 : DiscoveryOutcome::no_result();
}

DiscoveryOutcome run_external(const ExternalDiscoveryRun& run, DiscoveryContext& context) {
  if (!run) return DiscoveryOutcome::no_result();
  return run(context);
}

DiscoveryOutcome run_codex(const CodexDiscovery& plan, DiscoveryContext& context) {
  // A launch registered here lives only for this run; a lease the worker owns is released
  // when the run has been reported.
  std::optional<CodexLaunchLease> own;
  if (!context.codex_lease && plan.register_launch) own = plan.register_launch();
  DiscoveryContext run_context{context.plan, context.services, context.control,
                               context.codex_lease ? context.codex_lease : own};
  auto outcome = run_external(plan.run, run_context);
  return outcome.kind == DiscoveryOutcome::Kind::Found ? outcome : DiscoveryOutcome::no_result();
}

}  // namespace

DiscoveryOutcome run_discovery_variant(DiscoveryContext& context) {
  return std::visit(
      [&](const auto& plan) -> DiscoveryOutcome {
        using T = std::decay_t<decltype(plan)>;
        if constexpr (std::is_same_v<T, AntigravityDiscovery>) {
          return run_antigravity(plan, context);
        } else if constexpr (std::is_same_v<T, AmpDiscovery> ||
                             std::is_same_v<T, CopilotDiscovery>) {
          return run_without_evidence(context);
        } else if constexpr (std::is_same_v<T, CodexDiscovery>) {
          return run_codex(plan, context);
        } else if constexpr (std::is_same_v<T, GeminiDiscovery>) {
          return discover_gemini_session(plan, context);
        } else if constexpr (std::is_same_v<T, OpenCodeDiscovery>) {
          return discover_opencode_session(plan, context);
        } else {
          return run_external(plan.run, context);
        }
      },
      context.plan.variant);
}

void discover_provider_session(const ProviderDiscoveryPlan& plan,
                               const ObservationServices& services, ProviderSessionWorker& control,
                               std::optional<CodexLaunchLease>& codex_lease) {
  const auto started = std::chrono::steady_clock::now();
  DiscoveryContext context{plan, services, control, codex_lease};
  const DiscoveryOutcome outcome = run_discovery_variant(context);
  switch (outcome.kind) {
    case DiscoveryOutcome::Kind::Found: {
      auto observation = build_agent_session_observation(
          plan.launch, plan.provider_value, outcome.session_id, ObservationSource::ProviderNative);
      if (claim_final_report(control)) {
        (void)record_agent_session_observation(services, std::move(observation));
      }
      break;
    }
    case DiscoveryOutcome::Kind::NativeError: {
      const uint64_t elapsed = elapsed_ms_since(started);
      if (!claim_final_report(control) || !services.diagnostics) break;
      if (auto handle = take_diagnostics_handle(*services.diagnostics)) {
        send_native_discovery_error(*handle, plan.process_id, discovery_provider(plan.variant),
                                    evidence_kind_label(plan.variant), elapsed);
        release_diagnostics_handle(handle);
      }
      break;
    }
    case DiscoveryOutcome::Kind::NoResult:
      break;
  }
  codex_lease.reset();
}

}  // namespace plax::attention
