#pragma once

// Every run of a process ends here: the exit poll observes the end of the child (or of
// an adopted process), settles the exit code and final status, finishes the terminal's
// patch stream for the run and latches one exit transition for the process manager.
// The caller holds the instance lock for the whole call.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "process/instance/process_instance.hpp"

namespace plax {

/// The run's exit code when this call observed the end of the run: the child's (128 plus
/// the signal number after a signal), -1 after a failed status query, 0 for an adopted
/// process; nothing while it runs or when there is nothing to watch. Fails only when the
/// diagnostic snapshot cannot be taken.
std::expected<std::optional<int32_t>, std::string> poll_process_exit(ProcessInstance& instance);

/// The end of a run whose status query failed with `error`: failed, exit code -1.
std::expected<int32_t, std::string> record_poll_error_exit(ProcessInstance& instance,
                                                           std::string_view error);

/// Latches the exit transition and writes its "latched" diagnostic line.
std::expected<void, std::string> record_exit_transition(ProcessInstance& instance,
                                                        int32_t exit_code, ProcessStatus status,
                                                        bool was_running, ExitPatchFanout fanout);

}  // namespace plax
