#include "execution_profiles/env_pipeline_steps.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "common/unicode_text.hpp"
#include "db/checked_columns.hpp"

namespace plax {
namespace {

constexpr std::pair<PipelineStepType, std::string_view> kStepTypes[] = {
    {PipelineStepType::Direnv, "direnv"},
    {PipelineStepType::Mise, "mise"},
    {PipelineStepType::Nix, "nix"},
    {PipelineStepType::Devbox, "devbox"},
    {PipelineStepType::Nvm, "nvm"},
    {PipelineStepType::Venv, "venv"},
    {PipelineStepType::Onepassword, "onepassword"},
    {PipelineStepType::Custom, "custom"},
};

sqlite::Result<PipelineStep> read_step(const sqlite::Statement& row) {
  PipelineStep step;
  auto id = db_columns::read_int64(row, 0);
  if (!id) return std::unexpected(id.error());
  auto project_id = db_columns::read_int64(row, 1);
  if (!project_id) return std::unexpected(project_id.error());
  auto position = db_columns::read_int64(row, 2);
  if (!position) return std::unexpected(position.error());
  auto type_text = db_columns::read_text(row, 3);
  if (!type_text) return std::unexpected(type_text.error());
  auto type = pipeline_step_type_from_text(*type_text);
  if (!type) {
    return std::unexpected(
        sqlite::Error{SQLITE_MISMATCH, fmt::format("Unknown step type: {}", *type_text)});
  }
  auto config = db_columns::read_optional_text(row, 4);
  if (!config) return std::unexpected(config.error());
  return PipelineStep{*id, *project_id, *position, *type, std::move(*config)};
}

}  // namespace

std::string_view to_text(PipelineStepType type) {
  for (const auto& [value, text] : kStepTypes) {
    if (value == type) return text;
  }
  return "custom";
}

std::optional<PipelineStepType> pipeline_step_type_from_text(std::string_view text) {
  for (const auto& [value, name] : kStepTypes) {
    if (name == text) return value;
  }
  return std::nullopt;
}

nlohmann::ordered_json to_json(const PipelineStep& step) {
  nlohmann::ordered_json json;
  json["id"] = step.id;
  json["projectId"] = step.projectId;
  json["position"] = step.position;
  json["stepType"] = to_text(step.stepType);
  json["config"] = step.config ? nlohmann::ordered_json(*step.config) : nullptr;
  return json;
}

bool env_pipeline_enabled() {
  const char* value = std::getenv("PLAX_ENABLE_ENV_PIPELINE");
  if (value == nullptr) return false;
  std::string_view trimmed = text::trim_white_space(value);
  return trimmed == "1" || text::equals_ignore_ascii_case(trimmed, "true");
}

DbResult<std::vector<PipelineStep>> load_project_pipeline_steps(ProcessDatabase& database,
                                                                int64_t project_id) {
  return with_process_database(
      database, [&](sqlite::Connection& connection) -> DbResult<std::vector<PipelineStep>> {
        auto rows = connection.query_all(
            "SELECT id, project_id, position, step_type, config FROM project_pipeline_steps "
            "WHERE project_id = ?1 ORDER BY position ASC",
            read_step, project_id);
        if (!rows) return std::unexpected(rows.error());
        std::vector<PipelineStep> steps;
        for (auto& row : *rows) {
          if (!row) return std::unexpected(row.error());
          steps.push_back(std::move(*row));
        }
        return steps;
      });
}

}  // namespace plax
