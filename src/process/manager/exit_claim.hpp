#pragma once

// The process manager's side of an exit: it takes the transition the instance latched.

#include <cstdint>
#include <optional>

#include "process/instance/process_instance.hpp"

namespace plax {

/// Takes the latched transition out of the instance (lock held), writing its "consumed"
/// diagnostic line; nothing when none was latched.
std::optional<PendingExitTransition> log_exit_transition(ProcessInstance& instance);

/// Polls the instance for its exit (lock held) and takes the latched transition when it
/// is the one with `transition_id`.
std::optional<PendingExitTransition> process_exit_claim(ProcessInstance& instance,
                                                        uint64_t transition_id);

}  // namespace plax
