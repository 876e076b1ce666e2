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
/// `working_dir_fd`, when not -1, is the working folder already opened and checked by the
/// caller: the child changes into that very descriptor and the path is not looked at again.
std::expected<void, std::string> spawn_process_pty(ProcessInstance& instance,
                                                   int working_dir_fd = -1);

}  // namespace plax
