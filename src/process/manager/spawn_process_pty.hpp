#pragma once

// Starting a run of a process instance in a pseudo terminal.

#include <expected>
#include <string>

#include "process/instance/process_instance.hpp"

namespace plax {

/// Starts a new run of `instance` (instance lock held): refuses while a session is
/// attached, checks the working folder, begins the run and launches the child with the
/// instance's command, folder, environment and size. On success the instance keeps the
/// session and runs; on failure it is failed and the error text comes back.
std::expected<void, std::string> spawn_process_pty(ProcessInstance& instance);

}  // namespace plax
