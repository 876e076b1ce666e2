#pragma once

// Ending a child together with everything it started. The descendants are found in /proc
// before any signal goes out (killing the root first would hand its children to another
// parent and the walk would lose them); then the child's process group and every
// descendant, those that left the group with setsid(2) included, get SIGKILL, each
// descendant through a pidfd opened and checked against the snapshot.

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

#include "platform/proc_process_table.hpp"
#include "platform/pty_child.hpp"

namespace plax {

/// The descendants of `root` in `table`, parents before their children.
std::vector<platform::SystemProcess> process_descendants(
    pid_t root, const std::vector<platform::SystemProcess>& table);

/// Kills `child`'s group and all its descendants; the text of what failed otherwise.
std::expected<void, std::string> kill_process_tree(platform::PtyChild& child);

}  // namespace plax
