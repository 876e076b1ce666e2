#pragma once

// The environment variables every child gets on top of its starting environment:
// terminal identification, colours and size, the launch pipeline's effects, the
// process's own variables and the forwarding of some of them into WSL.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "execution_profiles/env_pipeline_steps.hpp"
#include "process/pty/launch_spec.hpp"
#include "shell_env/process_environment.hpp"

namespace plax {

inline constexpr std::string_view kTerminalProgramVersion = "0.12.5";

/// Keys that carry the host's own settings (the execution shell, compatibility
/// wrappers and anything under "__PLAX_" or "PLAX_COMPAT_"). No child ever sees them,
/// whether they come from a launch request or from the host's own environment.
bool is_internal_environment_key(std::string_view name);

/// This program's environment, as a map.
EnvironmentMap own_environment();

/// The terminfo folder that holds "78/xterm-ghostty": under each bound resource
/// directory, its "terminfo" folder and then the directory itself.
std::optional<std::filesystem::path> find_terminfo_folder();

/// What the assembly needs besides the request's environment.
struct ChildEnvironmentRequest {
  const EnvironmentMap& request_env;
  std::filesystem::path working_dir;
  uint16_t columns = 0;
  uint16_t rows = 0;
  bool dark_background = false;
  const std::vector<PipelineStep>& pipeline;
  const LaunchSpec& spec;
  /// This program's environment (`own_environment()` outside tests).
  const EnvironmentMap& own_env;
};

/// The child map: laid over the starting environment, it wins where both set a name.
EnvironmentMap assemble_child_environment(const ChildEnvironmentRequest& request);

/// The final "NAME=value" entries: `starting` with `child` laid over it, without
/// internal keys.
std::vector<std::string> child_environment_block(const EnvironmentMap& starting,
                                                 const EnvironmentMap& child);

}  // namespace plax
