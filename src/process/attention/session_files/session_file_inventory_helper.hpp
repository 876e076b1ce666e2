#pragma once

// The session-file inventory helper mode: the program started again with
// "--plax-session-file-inventory <pid,pid,...>" lists the open regular files of each process
// on its standard output, one "PLAX_FILE_INVENTORY:" line per process id.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "process/attention/session_files/open_file_inventory.hpp"

namespace plax::attention {

inline constexpr std::string_view kSessionFileInventoryFlag = "--plax-session-file-inventory";

/// Most process ids of one inventory request.
inline constexpr std::size_t kMaxInventoryProcesses = 128;
/// Longest process-id list the helper mode accepts, in bytes.
inline constexpr std::size_t kMaxInventoryPidListBytes = 1'536;

inline constexpr int kInventoryHelperOk = 0;
inline constexpr int kInventoryHelperFailed = 2;

/// The process ids of a helper-mode list: 1 to 128 decimal ids of at least 1, joined with ","
/// and at most 1,536 bytes; nothing for anything else.
std::optional<std::vector<std::int32_t>> parse_inventory_pid_list(std::string_view list);

/// The open regular files of one live process; Unavailable for a process that is gone, has
/// exited, cannot be read, or was replaced by another under the same pid while it was read.
ProcessFileList inventory_process_files(std::int32_t pid);

/// Runs the helper mode. `args` are the program's arguments after its name, the flag first.
/// Writes one flushed line per listed process id to `out` and returns the exit code: 0, or 2
/// for a usage error (nothing written) or a failed write or serialisation.
int run_session_file_inventory_helper(std::span<const std::string> args, std::FILE* out);

}  // namespace plax::attention
