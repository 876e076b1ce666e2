#pragma once

// The pass that finishes pending project deletion clean-ups: every pending project's channel
// data is removed, one failing project never stopping the others, and then the deferred
// actor clean-up outbox is drained once.

#include <cstdint>
#include <expected>
#include <string>

#include "ops/deletion/process_removal_runtime.hpp"
#include "ops/recovery/project_deletion_cleanups.hpp"

namespace plax {

/// The count of clean-ups completed (saturating), or every failure of the pass joined with
/// "; ". Blocks on both databases.
std::expected<uint64_t, std::string> retry_project_deletion_cleanups(
    ProcessRemovalRuntime& runtime, ProjectDeletionCleanups& cleanups);

}  // namespace plax
