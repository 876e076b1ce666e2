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

#include "platform/pidfd_process.hpp"
#include "platform/proc_process_table.hpp"
#include "platform/pty_child.hpp"

namespace plax {

/// The descendants of `root` in `table`, parents before their children.
std::vector<platform::SystemProcess> process_descendants(
    pid_t root, const std::vector<platform::SystemProcess>& table);

/// The descendants of `root` as /proc shows them now, each held through a pidfd checked
/// against the snapshot (a pid that names another process by now is left out); the text of
/// why the process table could not be read otherwise.
std::expected<std::vector<platform::PidfdProcess>, std::string> hold_process_descendants(
    pid_t root);

/// Sends `signal_number` to every held descendant; "process {pid}: {error}" items joined by
/// "; " for those it could not reach (one that already ended counts as reached).
std::expected<void, std::string> signal_held_descendants(
    const std::vector<platform::PidfdProcess>& descendants, int signal_number);

/// Kills `child`'s group and all its descendants; the text of what failed otherwise.
std::expected<void, std::string> kill_process_tree(platform::PtyChild& child);

}  // namespace plax
