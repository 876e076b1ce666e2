#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "error.hpp"
#include "process/manager/process_registry.hpp"

namespace plax {

/// The registered instance of a process, nothing when the id is unknown, or "Lock poisoned"
/// when the registry lock is poisoned. The caller must not hold a process's own lock (the
/// registry lock comes first).
std::expected<std::optional<ProcessInstanceHandle>, AppError> try_get_process_instance(
    ProcessRegistry& registry, int64_t process_id);

}  // namespace plax
