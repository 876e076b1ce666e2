#pragma once

// Where and through which shell a launch runs: the project's execution profile, its
// folder and the working location (a host folder, or a Linux path inside a WSL
// distribution), with the project's environment pipeline and the launch's working folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/process_database.hpp"
#include "execution_profiles/env_pipeline_steps.hpp"
#include "execution_profiles/execution_profile.hpp"
#include "execution_profiles/execution_profile_error.hpp"
#include "execution_profiles/project_execution_context.hpp"

namespace plax {

struct ProcessExecutionContext {
  ExecutionProfile profile;
  std::string project_folder;
  ProjectExecutionLocation working_location;

  friend bool operator==(const ProcessExecutionContext&, const ProcessExecutionContext&) = default;
};

/// Resolves the project's profile and where its processes run. A built-in shell that is
/// missing on this machine is reported as a profile that was not found.
std::expected<ProcessExecutionContext, ExecutionProfileError> resolve_launch_execution_context(
    ProcessDatabase& database, int64_t project_id);

/// Whether a failure to read the pipeline fails the launch (manual starts) or is logged
/// and the launch goes on without one (file-change restarts, create-and-spawn).
enum class PipelineLoading { Strict, Lenient };

/// The project's environment pipeline; empty while the pipeline switch is off.
std::expected<std::vector<PipelineStep>, std::string> load_launch_pipeline(
    ProcessDatabase& database, int64_t project_id, PipelineLoading loading);

/// The folder a launch starts in. Processes declared in plax.yml are held inside the
/// project; others take `working_dir` joined onto the project path (an absolute one
/// replaces it), unchecked.
std::expected<std::filesystem::path, std::string> resolve_launch_working_dir(
    const std::string& project_path, const std::optional<std::string>& working_dir,
    bool declared_in_yml);

}  // namespace plax
