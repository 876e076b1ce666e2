#pragma once

// Killing a run at once: its whole process tree gets SIGKILL, its writers are retired and
// the instance is left stopped, with no child and no pid. A child that does not end at
// once is handed to the reaper, never dropped while it may run. The caller holds the
// instance lock.

#include "process/instance/process_instance.hpp"

namespace plax {

enum class KillWaitMode {
  /// Waits a little for the child (launch rollback, start clean-up).
  Bounded,
  /// Never waits: a child still running goes to the reaper (the control owner).
  HandOff,
};

/// True ("gone") when the instance had no pid to begin with, or, in bounded mode with a
/// child, when the child was seen to end within the wait. An adopted instance is refused
/// and left as it is.
bool kill_process_instance(ProcessInstance& instance, KillWaitMode mode);

}  // namespace plax
