#pragma once

// The identity in time of a child just launched, captured for its tracker row with the same
// reading that later checks it.

#include <sys/types.h>

#include <optional>

#include "db/spawned_processes.hpp"

namespace plax {

/// The child's pid and creation time, or nothing when the process is already gone.
std::optional<LaunchIdentity> capture_launch_identity(pid_t pid);

}  // namespace plax
