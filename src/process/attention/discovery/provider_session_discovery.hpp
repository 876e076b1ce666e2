#pragma once

// The body of a provider session worker: it gathers the provider's evidence until it can
// name the session, gives up, or is stopped, and then reports at most once.

#include <chrono>
#include <cstdint>

#include "process/attention/discovery/provider_discovery_plan.hpp"

namespace plax::attention {

/// The longest single sleep of a discovery wait, so that a stop is seen quickly.
inline constexpr std::chrono::milliseconds kDiscoverySleepSlice{20};
/// The interval between two polls of a polling discovery.
inline constexpr std::chrono::milliseconds kDiscoveryPollInterval{150};

/// Sleeps `interval` in slices; false when a stop was requested (the run ends with no result).
bool wait_or_stop(const ProviderSessionWorker& control, std::chrono::milliseconds interval);

/// The plan's process still runs: a positive pid listed with the plan's creation time.
bool process_unchanged(const ProcessStartIdentity& process);

/// Milliseconds since the Unix epoch.
int64_t unix_now_ms();

/// Whether the worker may still hand an observation over (neither stopped nor reported);
/// leaves the phase unchanged.
bool may_hand_over(ProviderSessionWorker& control);

/// Turns a running worker into a reported one; false when it was stopped or had reported.
bool claim_final_report(ProviderSessionWorker& control);

/// Runs the plan's variant to its outcome, reporting nothing.
DiscoveryOutcome run_discovery_variant(DiscoveryContext& context);

/// Runs the variant and reports its outcome: a found session to the observation judge, a
/// failure as "agent-session-native-error"; a stop or a vanished process ends silently.
void discover_provider_session(const ProviderDiscoveryPlan& plan,
                               const ObservationServices& services, ProviderSessionWorker& control,
                               std::optional<CodexLaunchLease>& codex_lease);

}  // namespace plax::attention
