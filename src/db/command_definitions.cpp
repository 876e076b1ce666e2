#include "db/command_definitions.hpp"

#include "db/checked_columns.hpp"
#include "db/process_json_columns.hpp"

namespace plax {

std::string_view command_definition_columns() {
  return "project_id, name, command, working_dir, auto_start, auto_restart, "
         "restart_when_changed, env";
}

sqlite::Result<CommandProcessDefinition> map_command_process_row(const sqlite::Statement& row) {
  using namespace db_columns;
  // NULL reads as the empty text, which then fails to parse into an empty value.
  auto patterns = read_optional_text(row, 6);
  if (!patterns) return std::unexpected(patterns.error());
  auto env = read_optional_text(row, 7);
  if (!env) return std::unexpected(env.error());

  CommandProcessDefinition definition;
  auto project_id = read_int64(row, 0);
  if (!project_id) return std::unexpected(project_id.error());
  definition.project_id = *project_id;
  auto name = read_text(row, 1);
  if (!name) return std::unexpected(name.error());
  definition.name = std::move(*name);
  auto command = read_text(row, 2);
  if (!command) return std::unexpected(command.error());
  definition.config.command = std::move(*command);
  auto working_dir = read_optional_text(row, 3);
  if (!working_dir) return std::unexpected(working_dir.error());
  definition.config.working_dir = std::move(*working_dir);
  auto auto_start = read_bool(row, 4);
  if (!auto_start) return std::unexpected(auto_start.error());
  definition.config.auto_start = *auto_start;
  auto auto_restart = read_bool(row, 5);
  if (!auto_restart) return std::unexpected(auto_restart.error());
  definition.config.auto_restart = *auto_restart;

  definition.config.restart_when_changed = parse_string_list_json(*patterns);
  definition.config.env = parse_string_map_json(*env);
  return definition;
}

}  // namespace plax
