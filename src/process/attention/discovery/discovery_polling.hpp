#pragma once

// The waits and checks every polling discovery shares: sleeping in short slices so that a
// stop is seen quickly, whether the agent process still runs, and the reporting rule that
// keeps a stopped worker silent.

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

}  // namespace plax::attention
