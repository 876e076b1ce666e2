#include "process/manager/process_launch_row.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "db/checked_columns.hpp"

namespace plax {

bool stored_environment_is_readable(const std::optional<std::string>& column) {
  if (!column || column->find_first_not_of(" \t\r\n") == std::string::npos) return true;
  const nlohmann::json parsed = nlohmann::json::parse(*column, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  for (const auto& [name, value] : parsed.items()) {
    if (!value.is_string()) return false;
  }
  return true;
}

std::expected<ProcessRow, AppError> read_process_for_launch(ProcessDatabase& database,
                                                            int64_t process_id) {
  std::optional<std::string> env_column;
  auto row = with_process_database(
      database, [&](sqlite::Connection& connection) -> DbResult<std::optional<ProcessRow>> {
        auto found = get_process_row(connection, process_id);
        if (!found || !*found) return found;
        auto statement = connection.prepare("SELECT env FROM processes WHERE id = ?1");
        if (!statement) return std::unexpected(statement.error());
        if (auto bound = statement->bind(1, process_id); !bound) {
          return std::unexpected(bound.error());
        }
        auto env = db_columns::read_optional_row<std::optional<std::string>>(
            *statement,
            [](const sqlite::Statement& s) { return db_columns::read_optional_text(s, 0); });
        if (!env) return std::unexpected(env.error());
        if (*env) env_column = std::move(**env);
        return found;
      });
  if (!row) return std::unexpected(AppError::Database{row.error().display()});
  if (!*row) return std::unexpected(AppError::ProcessNotFound{fmt::format("{}", process_id)});
  if (!stored_environment_is_readable(env_column)) {
    return std::unexpected(AppError::Other{fmt::format(
        "Refusing to launch process {} ({}): its stored environment is not a JSON object of "
        "strings; fix or clear the process's environment",
        process_id, (*row)->name)});
  }
  return std::move(**row);
}

ProcessLaunchConfig launch_config_from_row(const ProcessRow& row, std::string project_name) {
  ProcessLaunchConfig config;
  config.process_id = row.id;
  config.project_id = row.project_id;
  config.name = row.name;
  config.project_name = std::move(project_name);
  config.kind = parse_process_kind(row.kind).value_or(ProcessKind::Command);
  config.command = row.command;
  config.working_dir = row.working_dir.value_or(std::string());
  config.environment = EnvironmentMap(row.env.begin(), row.env.end());
  config.restart_when_changed = row.restart_when_changed;
  config.auto_restart = row.auto_restart;
  return config;
}

}  // namespace plax
