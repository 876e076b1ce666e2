#pragma once

// Starting one run of a managed process in its own pseudo terminal.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "execution_profiles/env_pipeline_steps.hpp"
#include "process/pty/launch_spec.hpp"
#include "process/pty/pty_session.hpp"
#include "shell_env/process_environment.hpp"

namespace plax {

struct PtyLaunchRequest {
  int64_t process_id = 0;
  uint64_t run_epoch = 1;
  LaunchSpec spec;
  /// The process's working folder (for shell commands and terminal shells).
  std::string working_dir;
  /// When not -1, the open, checked working folder the child changes into in place of
  /// any folder path. Borrowed for the launch.
  int working_dir_fd = -1;
  /// The process's own variables, as the process manager prepared them.
  EnvironmentMap env;
  uint16_t columns = 80;
  uint16_t rows = 24;
  std::vector<PipelineStep> pipeline;
  bool dark_background = true;
};

/// Opens the pseudo terminal at the requested size, assembles the environment and
/// the command, starts the child in it and starts the run's input writer. Blocks for
/// the launch. A child that could not change to its folder or execute its program is
/// a failed launch, never a started run; a failure leaves nothing behind.
std::expected<PtySession, std::string> spawn_pty_child(const PtyLaunchRequest& request);

}  // namespace plax
