#pragma once

// The one discovery worker thread of an agent launch. Starting a worker for a process
// replaces (and stops) the one before; a stopped or replaced worker never reports, and the
// final report of a worker happens at most once. The workers are kept in the process
// manager's provider session worker registry, which also stops them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "process/attention/discovery/provider_discovery_plan.hpp"
#include "process/manager/provider_session_workers.hpp"

namespace plax::attention {

/// The worker thread's name, at most 15 bytes.
std::string provider_worker_thread_name(int64_t process_id);

/// Replaces the process's worker with a new one running the plan's discovery. Takes the
/// plan, the services and the lease in every outcome; fails with the thread error's text.
std::expected<void, std::string> start_provider_session_worker(
    const std::shared_ptr<ProviderSessionWorkerRegistry>& registry, ProviderDiscoveryPlan plan,
    ObservationServices services, std::optional<CodexLaunchLease> codex_lease = std::nullopt);

/// The worker of the process, if one is registered.
std::shared_ptr<ProviderSessionWorker> registered_provider_worker(
    ProviderSessionWorkerRegistry& registry, int64_t process_id);

}  // namespace plax::attention
