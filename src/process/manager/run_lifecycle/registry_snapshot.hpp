#pragma once

// Reading the process registry as a whole or for one exact run. Multi-process operations
// take a snapshot without ever waiting for the registry lock; steps that must act only on
// the run they started from look it up by identity.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "process/manager/process_registry.hpp"

namespace plax {

using RegistrySnapshot = std::vector<std::pair<int64_t, ProcessInstanceHandle>>;

inline constexpr std::string_view kRegistryBusy =
    "Process registry is busy; retry the multi-process operation";
inline constexpr std::string_view kRegistryPoisonedForSnapshot = "Process registry lock poisoned";
inline constexpr std::string_view kRegistryLockPoisoned = "process registry lock is poisoned";

/// Every live run, trying the registry lock exactly once: a held lock is the busy error and a
/// poisoned one the poisoned error, so the call never blocks whatever locks the caller holds.
std::expected<RegistrySnapshot, AppError> snapshot_process_registry(ProcessRegistry& registry);

/// Every live run for the supervision round, waiting for the registry lock. A poisoned lock
/// is an error for the round: an empty list would read as "every process is gone" and wipe
/// what is kept per process.
std::expected<RegistrySnapshot, AppError> snapshot_registered_instances(ProcessRegistry& registry);

/// The registered run of `process_id` when it is this very `instance` (the same shared
/// object); nothing when it was replaced, removed, or the registry lock is poisoned.
std::optional<ProcessInstanceHandle> current_instance_if_same(
    ProcessRegistry& registry, int64_t process_id, const ProcessInstanceHandle& instance);

}  // namespace plax
