#pragma once

// The body of a provider session worker: it gathers the provider's evidence until it can
// name the session, gives up, or is stopped, and then reports at most once.

#include <chrono>
#include <cstdint>

#include "process/attention/discovery/discovery_polling.hpp"

namespace plax::attention {

/// Runs the plan's variant to its outcome, reporting nothing.
DiscoveryOutcome run_discovery_variant(DiscoveryContext& context);

/// Runs the variant and reports its outcome: a found session to the observation judge, a
/// failure as "agent-session-native-error"; a stop or a vanished process ends silently.
void discover_provider_session(const ProviderDiscoveryPlan& plan,
                               const ObservationServices& services, ProviderSessionWorker& control,
                               std::optional<CodexLaunchLease>& codex_lease);

}  // namespace plax::attention
