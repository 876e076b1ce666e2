#include "process/supervision/launch_context/process_execution_context.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "process/supervision/launch_context/project_path_resolution.hpp"

namespace plax {

std::expected<ProcessExecutionContext, ExecutionProfileError> resolve_launch_execution_context(
    ProcessDatabase& database, int64_t project_id) {
  auto resolution = load_project_execution_profile(database, project_id);
  if (!resolution) return std::unexpected(resolution.error());
  if (!resolution->profile.profile) {
    return std::unexpected(ExecutionProfileError::profile_not_found(
        resolution->profile.missing_id.empty() ? resolution->selection.resolvedProfileId
                                               : resolution->profile.missing_id));
  }
  ExecutionProfile profile = std::move(*resolution->profile.profile);
  std::string project_folder = resolution->project_path;
  auto location = resolve_project_execution_context(database, project_id, profile, project_folder);
  if (!location) return std::unexpected(location.error());
  return ProcessExecutionContext{std::move(profile), std::move(project_folder),
                                 std::move(*location)};
}

std::expected<std::vector<PipelineStep>, std::string> load_launch_pipeline(
    ProcessDatabase& database, int64_t project_id, PipelineLoading loading) {
  if (!env_pipeline_enabled()) return std::vector<PipelineStep>{};
  auto steps = load_project_pipeline_steps(database, project_id);
  if (steps) return std::move(*steps);
  if (loading == PipelineLoading::Strict) {
    return std::unexpected(
        fmt::format("Failed to load environment pipeline: {}", steps.error().display()));
  }
  log_info("WARN", "Failed to load pipeline for project {}: {}", project_id,
           steps.error().display());
  return std::vector<PipelineStep>{};
}

std::expected<std::filesystem::path, std::string> resolve_launch_working_dir(
    const std::string& project_path, const std::optional<std::string>& working_dir,
    bool declared_in_yml) {
  if (declared_in_yml) {
    auto resolved = resolve_project_path(project_path, working_dir);
    if (!resolved) return std::unexpected(resolved.error().display());
    return std::move(*resolved);
  }
  if (!working_dir) return std::filesystem::path(project_path);
  return std::filesystem::path(project_path) / *working_dir;
}

}  // namespace plax
