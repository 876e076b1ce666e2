#pragma once

// Stopping a run. A command first gets Ctrl+C (the byte 0x03 through its writer) and a
// grace period; anything else, and a command whose Ctrl+C cannot be delivered, is forced
// to stop at once. The stop never settles the final status: the exit poll observes the
// end and reports the run as exited. The caller (the process's control owner) holds the
// instance lock.

#include "process/instance/process_instance.hpp"

namespace plax {

/// How long the writer may take to deliver the Ctrl+C.
inline constexpr std::chrono::milliseconds kCtrlCDeliveryDeadline{1000};

void stop_process_instance(ProcessInstance& instance);

}  // namespace plax
