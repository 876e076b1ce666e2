#pragma once

// Ending a process together with every process it started, for the forced stop ("stop")
// and the kill ("kill") of an instance. The tree is the one the pseudo-terminal layer
// kills: the descendants are snapshotted from /proc first, then the root's process group,
// the root and every descendant are signalled. The result is reported, never logged.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace plax {

/// Kills the tree rooted at `pid` (SIGKILL when `force`, else SIGTERM); the failure text
/// otherwise, naming `context`. Callers pass only a known pid above 0.
std::expected<void, std::string> taskkill_process_tree(uint32_t pid, bool force,
                                                       std::string_view context);

/// "[taskkill_process_tree] failed to launch taskkill context={} pid={} force={}: {}": the
/// tree could not be taken in at all.
std::string tree_kill_launch_failure(std::string_view context, uint32_t pid, bool force,
                                     std::string_view error);

/// "[taskkill_process_tree] taskkill failed context={} pid={} force={} status={} stdout={}
/// stderr={}": the kill ran and did not succeed, with its code and both outputs quoted.
std::string tree_kill_exit_failure(std::string_view context, uint32_t pid, bool force,
                                   int32_t exit_code, std::string_view stdout_bytes,
                                   std::string_view stderr_bytes);

/// "exit code: {}", or the code as hexadecimal with "0x" when it is negative.
std::string tree_kill_status(int32_t exit_code);

/// The bytes as lossy UTF-8, trimmed, in double quotes with quotes, backslashes and
/// control characters escaped by a backslash.
std::string quote_tree_kill_output(std::string_view bytes);

}  // namespace plax
