#pragma once

// The next run of a managed process, built as a staged instance: owned by the one thread that
// starts it and not yet in the registry. It carries the process's identity, its working
// folder, the environment its child receives and a fresh 80 x 24 terminal model; nothing
// here touches the operating system.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "process/instance/process_instance.hpp"
#include "process/terminal_patch_stream/patch_stream_state.hpp"

namespace plax {

/// The staged run of `config`'s process: its working folder is `project_path` joined with
/// the configured one (an absolute one replaces the project path), without a verbatim
/// prefix; its environment is the configured one with the three process variables set
/// under their canonical names whatever the configuration spelled.
ProcessInstance build_launch_environment(ProcessLaunchConfig config,
                                         const std::filesystem::path& project_path);

/// `path` without a verbatim prefix before a drive or a UNC share; any other path is
/// returned as it is.
std::filesystem::path strip_verbatim_working_dir(const std::filesystem::path& path);

/// Rebuilds the instance's terminal model at cols x rows (each at least 2) from its retained
/// output, and records the size.
void resize_instance_terminal(ProcessInstance& instance, uint16_t cols, uint16_t rows);

/// Records the agent tool type (255: none) in the instance and in the cell the output pump
/// reads.
void set_agent_tool_type(ProcessInstance& instance, uint8_t tool_type);

/// The attach ids of the viewers attached to the terminal, sorted; none when the stream's
/// lock is poisoned.
std::vector<std::string> list_attached_viewer_ids(terminal::TerminalPatchStreamLock& stream);

}  // namespace plax
