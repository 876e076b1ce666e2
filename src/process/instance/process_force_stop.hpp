#pragma once

// The forced end of a stop and the watchdog that decides when a stop must be forced: a
// command's Ctrl+C that could not be delivered, or a command still running when its
// grace ran out. The caller holds the instance lock.

#include "process/instance/process_instance.hpp"

namespace plax {

/// Closes the run's writer, then the one kept from the last run, without an interrupt:
/// each ends its pending human composition, is nudged when its operation in flight was
/// cancelled, and closes. Never waits for a writer.
void close_instance_writers(ProcessInstance& instance);

/// Kills the child's whole process tree, its group as the fallback. Sets no status: the
/// exit poll observes the end.
void force_stop_process(ProcessInstance& instance);

/// The stop watchdog, run by the exit poll whenever the child still runs: forces the stop
/// of a command whose Ctrl+C failed or whose grace ran out.
void run_stop_watchdog(ProcessInstance& instance);

}  // namespace plax
