#pragma once

// Instances that run /bin/sh in a real pseudo terminal, and the small steps tests take
// with them: start, read the output into the terminal model, wait for the exit.

#include <string>
#include <string_view>

#include "process/instance/process_instance.hpp"
#include "process/instance/run/run_output.hpp"

namespace plax::test {

ProcessLaunchConfig shell_config(std::string command, ProcessKind kind = ProcessKind::Command);

/// Starts a run; fails the test when the launch fails.
ProcessInstanceHandle start_instance(ProcessLaunchConfig config);

/// Prepares the run's output collection the way every start does; fails the test when it
/// cannot. The collector waits for `start()`.
std::shared_ptr<OutputCollection> collect_run_output(ProcessInstanceHandle& handle,
                                                     RunOutputLinks links = {});

/// Reads the run's output into its terminal model until the child side closes; the raw
/// output comes back.
std::string pump_output_to_end(ProcessInstanceHandle& handle);

/// Reads the run's output into its terminal model until `needle` has appeared.
std::string pump_output_until(ProcessInstanceHandle& handle, std::string_view needle);

/// The text of the terminal model's visible rows, trailing blank rows left out.
std::string screen_text(ProcessInstanceHandle& handle);

}  // namespace plax::test
