#include "db/command_trust_history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "db/checked_columns.hpp"
#include "db/command_definitions.hpp"
#include "db/process_json_columns.hpp"

namespace plax {

namespace {

// The canonical texts identify a variant, so they must never fail: bytes that are not
// valid UTF-8 are replaced rather than refused.
std::string dump_canonical(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> sorted_patterns(const std::vector<std::string>& patterns) {
  std::vector<std::string> sorted = patterns;
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

}  // namespace

std::string canonical_working_dir(const ProcessConfig& config) {
  return config.working_dir.value_or(std::string());
}

std::string canonical_restart_patterns(const ProcessConfig& config) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& pattern : sorted_patterns(config.restart_when_changed)) array.push_back(pattern);
  return dump_canonical(array);
}

std::string canonical_env(const ProcessConfig& config) {
  // The JSON object keeps its members in name order.
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : config.env) object[name] = value;
  return dump_canonical(object);
}

DbResult<void> record_command_trust_history(sqlite::Connection& connection, int64_t project_id,
                                            std::string_view process_name,
                                            const ProcessConfig& config) {
  auto written = connection.execute(
      "INSERT INTO command_trust_history (project_id, process_name, command, working_dir, "
      "auto_start, auto_restart, restart_when_changed, env) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT (project_id, command, working_dir, auto_start, auto_restart, "
      "restart_when_changed, env) "
      "DO UPDATE SET process_name = excluded.process_name, last_trusted_at = datetime('now')",
      project_id, process_name, config.command, canonical_working_dir(config), config.auto_start,
      config.auto_restart, canonical_restart_patterns(config), canonical_env(config));
  if (!written) return std::unexpected(written.error());
  return {};
}

DbResult<void> rename_command_trust_history(sqlite::Connection& connection, int64_t project_id,
                                            std::string_view old_name, std::string_view new_name,
                                            const std::optional<ProcessConfig>& trusted_config) {
  if (old_name == new_name) return {};
  auto moved = connection.execute(
      "UPDATE command_trust_history SET process_name = ?3 WHERE project_id = ?1 AND process_name = "
      "?2",
      project_id, old_name, new_name);
  if (!moved) return std::unexpected(moved.error());
  if (trusted_config)
    return record_command_trust_history(connection, project_id, new_name, *trusted_config);
  return {};
}

DbResult<int64_t> set_project_commands_trusted(sqlite::Connection& connection, int64_t project_id) {
  auto changed = connection.execute(
      "UPDATE processes SET trusted = ?1 WHERE project_id = ?2 AND kind = 'command' AND trusted != "
      "?1",
      true, project_id);
  if (!changed) return std::unexpected(changed.error());

  // Every definition is read before the first history row is written.
  auto statement = connection.prepare(
      fmt::format("SELECT {} FROM processes WHERE project_id = ?1 AND kind = 'command'",
                  command_definition_columns()));
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, project_id); !bound) return std::unexpected(bound.error());
  auto definitions =
      db_columns::read_all_rows<CommandProcessDefinition>(*statement, map_command_process_row);
  if (!definitions) return std::unexpected(definitions.error());
  statement = sqlite::Statement();

  for (const auto& definition : *definitions) {
    auto recorded = record_command_trust_history(connection, definition.project_id, definition.name,
                                                 definition.config);
    if (!recorded) return std::unexpected(recorded.error());
  }
  return *changed;
}

DbResult<bool> is_command_variant_trusted(sqlite::Connection& connection, int64_t project_id,
                                          const ProcessConfig& config) {
  auto statement = connection.prepare(
      "SELECT restart_when_changed, env FROM command_trust_history "
      "WHERE project_id = ?1 AND command = ?2 AND working_dir = ?3 AND auto_start = ?4 "
      "AND auto_restart = ?5");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(project_id, config.command, canonical_working_dir(config),
                                       config.auto_start, config.auto_restart);
      !bound) {
    return std::unexpected(bound.error());
  }
  const std::vector<std::string> wanted_patterns = sorted_patterns(config.restart_when_changed);
  while (true) {
    auto has_row = statement->step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return false;
    // Any stored form that is not readable text counts as empty, like damaged JSON.
    auto text_of = [&](int index) -> std::optional<std::string> {
      if (sqlite3_column_type(statement->raw(), index) != SQLITE_TEXT) return std::string();
      return statement->column_text(index);
    };
    const auto stored_patterns = sorted_patterns(parse_string_list_json(text_of(0)));
    const auto stored_env = parse_string_map_json(text_of(1));
    if (stored_patterns == wanted_patterns && stored_env == config.env) return true;
  }
}

DbResult<bool> is_command_variant_trusted(ProcessDatabase& database, int64_t project_id,
                                          const ProcessConfig& config) {
  return with_process_database(database, [&](sqlite::Connection& connection) {
    return is_command_variant_trusted(connection, project_id, config);
  });
}

DbResult<bool> get_project_auto_trust_changes(ProcessDatabase& database, int64_t project_id) {
  return with_process_database(database, [&](sqlite::Connection& connection) -> DbResult<bool> {
    auto value = connection.query_scalar<int64_t>(
        "SELECT auto_trust_changes FROM projects WHERE id = ?1", project_id);
    if (!value) return std::unexpected(value.error());
    return *value != 0;
  });
}

}  // namespace plax
