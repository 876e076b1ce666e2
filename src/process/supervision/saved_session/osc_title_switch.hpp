#pragma once

// Whether terminal title changes may rename a live process.

#include <cstdint>
#include <expected>

#include "error.hpp"
#include "process/manager/process_registry.hpp"

namespace plax {

/// Stores `enabled` in the live instance's title-update switch; a process that is not live
/// is left alone (its row is the caller's to store). Errors: the lookup's other than "not
/// found", or "Process lock poisoned".
std::expected<void, AppError> set_osc_title_updates_enabled(ProcessRegistry& registry,
                                                            int64_t process_id, bool enabled);

}  // namespace plax
