#pragma once

// What each step of a project's launch pipeline does to a child: some change its
// environment, the others put a wrapper command in front of its own command. A step
// that cannot be applied is skipped with a warning; none fails a launch.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "execution_profiles/env_pipeline_steps.hpp"
#include "shell_env/process_environment.hpp"

namespace plax {

/// The name of a step type in warnings: "Direnv", "Mise", ... "Custom".
std::string_view pipeline_step_display_name(PipelineStepType type);

/// Applies the environment effects (virtual environment, Node version manager) in
/// step order. `own` is this program's environment, for the fallbacks it names.
void apply_pipeline_environment(const std::vector<PipelineStep>& steps,
                                const std::filesystem::path& working_dir, const EnvironmentMap& own,
                                EnvironmentMap& child);

/// The words one step puts in front of the command, or why it is skipped.
std::expected<std::vector<std::string>, std::string> pipeline_step_prefix(
    PipelineStepType type, const std::optional<std::string>& config, const EnvironmentMap& child);

/// The wrapper prefix of all steps and one "{} step skipped: {}" warning per skipped step.
struct PipelineWrappers {
  std::vector<std::string> prefix;
  std::vector<std::string> warnings;
};

/// Computes the wrappers from the finished child environment.
PipelineWrappers pipeline_wrappers(const std::vector<PipelineStep>& steps,
                                   const EnvironmentMap& child);

/// A shell command that prints each warning in yellow on standard error, pieces
/// joined by "; "; empty without warnings.
std::string pipeline_warning_banner(const std::vector<std::string>& warnings);

}  // namespace plax
