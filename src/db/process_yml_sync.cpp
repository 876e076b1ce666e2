#include "db/process_yml_sync.hpp"

#include "db/command_trust_history.hpp"
#include "db/process_json_columns.hpp"

namespace plax {

std::string stored_restart_patterns_json(const ProcessConfig& config) {
  return string_list_json(config.restart_when_changed).value_or("[]");
}

std::string stored_env_json(const ProcessConfig& config) {
  return string_map_json(config.env).value_or("{}");
}

DbResult<int64_t> save_process_config(ProcessDatabase& database, int64_t project_id,
                                      std::string_view name, const ProcessConfig& config,
                                      bool in_yml, bool trusted) {
  const std::string patterns = stored_restart_patterns_json(config);
  const std::string env = stored_env_json(config);
  // The lookup, the row write and the trust record commit together or not at all.
  return with_process_database_transaction(
      database, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& connection) -> DbResult<int64_t> {
        auto existing = find_command_row_id(connection, project_id, name);
        if (!existing) return std::unexpected(existing.error());
        return upsert_process_row(connection, *existing, project_id, name, config, patterns, env,
                                  in_yml, trusted);
      });
}

DbResult<std::optional<int64_t>> find_command_row_id(sqlite::Connection& connection,
                                                     int64_t project_id, std::string_view name) {
  auto id = connection.query_optional<int64_t>(
      "SELECT id FROM processes WHERE project_id = ?1 AND name = ?2 AND kind = 'command' "
      "ORDER BY id LIMIT 1",
      project_id, name);
  if (!id) return std::unexpected(id.error());
  return *id;
}

DbResult<int64_t> upsert_process_row(sqlite::Connection& connection,
                                     std::optional<int64_t> existing_process_id, int64_t project_id,
                                     std::string_view name, const ProcessConfig& config,
                                     std::string_view restart_patterns_json,
                                     std::string_view env_json, bool in_yml, bool trusted) {
  int64_t process_id = 0;
  if (existing_process_id) {
    auto updated = connection.execute(
        "UPDATE processes SET command = ?2, working_dir = ?3, auto_start = ?4, auto_restart = ?5, "
        "restart_when_changed = ?6, env = ?7, in_yml = ?8, trusted = ?9 WHERE id = ?1",
        *existing_process_id, config.command, config.working_dir, config.auto_start,
        config.auto_restart, restart_patterns_json, env_json, in_yml, trusted);
    if (!updated) return std::unexpected(updated.error());
    process_id = *existing_process_id;
  } else {
    auto inserted = connection.execute(
        "INSERT INTO processes (project_id, name, command, working_dir, auto_start, auto_restart, "
        "restart_when_changed, env, in_yml, trusted, kind, position) "
        "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'command', "
        "COALESCE(MAX(position), -1000) + 1000 FROM processes WHERE project_id = ?1",
        project_id, name, config.command, config.working_dir, config.auto_start,
        config.auto_restart, restart_patterns_json, env_json, in_yml, trusted);
    if (!inserted) return std::unexpected(inserted.error());
    process_id = connection.last_insert_rowid();
  }
  if (trusted) {
    auto recorded = record_command_trust_history(connection, project_id, name, config);
    if (!recorded) return std::unexpected(recorded.error());
  }
  return process_id;
}

DbResult<bool> mark_process_not_in_yml(ProcessDatabase& database, int64_t project_id,
                                       std::string_view name) {
  return with_process_database(database, [&](sqlite::Connection& connection) -> DbResult<bool> {
    auto changed = connection.execute(
        "UPDATE processes SET in_yml = 0 WHERE project_id = ?1 AND name = ?2", project_id, name);
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0;
  });
}

}  // namespace plax
