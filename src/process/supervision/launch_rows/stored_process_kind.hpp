#pragma once

// The kind of a process as its row stores it, read leniently: a row written before terminals
// were renamed still says "shell", and an unknown text must not stop a launch.

#include <string_view>

#include "db/process_kind.hpp"

namespace plax {

/// "command", "terminal" (or the older "shell"), "agent" and "universal_agent", compared
/// exactly. Any other text, the empty one included, logs
/// "[WARN] Unknown process kind '{}', defaulting to Command" and is a command.
ProcessKind parse_stored_process_kind(std::string_view stored);

}  // namespace plax
