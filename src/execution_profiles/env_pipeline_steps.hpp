#pragma once

// The ordered environment steps of a project, behind the environment switch
// PLAX_ENABLE_ENV_PIPELINE.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/process_database.hpp"

namespace plax {

/// The type of a pipeline step.
enum class PipelineStepType { Direnv, Mise, Nix, Devbox, Nvm, Venv, Onepassword, Custom };

std::string_view to_text(PipelineStepType type);
/// The type stored under exactly this text (case-sensitive).
std::optional<PipelineStepType> pipeline_step_type_from_text(std::string_view text);

/// A pipeline step stored in the database.
struct PipelineStep {
  int64_t id = 0;
  int64_t projectId = 0;
  int64_t position = 0;
  PipelineStepType stepType = PipelineStepType::Custom;
  /// Passed on unparsed; its meaning belongs to the step type's consumer.
  std::optional<std::string> config;

  friend bool operator==(const PipelineStep&, const PipelineStep&) = default;
};

nlohmann::ordered_json to_json(const PipelineStep& step);

/// True when PLAX_ENABLE_ENV_PIPELINE, trimmed, is "1" or "true" in any ASCII case.
/// Read anew at every call.
bool env_pipeline_enabled();

/// The project's steps in `position` order. A stored type outside the eight fails
/// the whole read with the database error "Unknown step type: {}".
DbResult<std::vector<PipelineStep>> load_project_pipeline_steps(ProcessDatabase& database,
                                                                int64_t project_id);

}  // namespace plax
