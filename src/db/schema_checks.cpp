#include "db/schema_checks.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace plax {

namespace {

// Any failure, and no row, answer false.
template <typename... Args>
bool row_exists(sqlite::Connection& connection, std::string_view sql, const Args&... args) {
  auto row = connection.query_optional<int64_t>(sql, args...);
  return row && row->has_value();
}

bool object_exists(sqlite::Connection& connection, std::string_view type, std::string_view name) {
  return row_exists(connection, "SELECT 1 FROM sqlite_master WHERE type = ?1 AND name = ?2", type,
                    name);
}

bool columns_exist(sqlite::Connection& connection, std::string_view table,
                   std::initializer_list<std::string_view> columns) {
  if (!table_exists(connection, table)) return false;
  for (std::string_view column : columns) {
    if (!column_exists(connection, table, column)) return false;
  }
  return true;
}

}  // namespace

bool table_exists(sqlite::Connection& connection, std::string_view table) {
  return object_exists(connection, "table", table);
}

bool index_exists(sqlite::Connection& connection, std::string_view index) {
  return object_exists(connection, "index", index);
}

bool trigger_exists(sqlite::Connection& connection, std::string_view trigger) {
  return object_exists(connection, "trigger", trigger);
}

bool column_exists(sqlite::Connection& connection, std::string_view table,
                   std::string_view column) {
  // The table name is bound, never spliced into the SQL text.
  return row_exists(connection, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", table,
                    column);
}

bool trigger_sql_contains(sqlite::Connection& connection, std::string_view trigger,
                          std::initializer_list<std::string_view> fragments) {
  auto sql = connection.query_optional<std::optional<std::string>>(
      "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1", trigger);
  if (!sql || !sql->has_value() || !sql->value().has_value()) return false;
  const std::string& text = *sql->value();
  for (std::string_view fragment : fragments) {
    if (text.find(fragment) == std::string::npos) return false;
  }
  return true;
}

bool default_workspace_setting_valid(sqlite::Connection& connection) {
  auto value = connection.query_optional<std::string>(
      "SELECT value FROM settings WHERE key = 'default_workspace_id'");
  if (!value || !value->has_value()) return false;
  const std::string& text = **value;
  int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id, 10);
  if (ec != std::errc{} || end != text.data() + text.size()) return false;
  // Only the canonical spelling counts: no sign, no leading zeros, no blanks.
  if (std::to_string(id) != text) return false;
  return row_exists(connection, "SELECT 1 FROM workspaces WHERE id = ?1", id);
}

bool projects_reference_existing_workspaces(sqlite::Connection& connection) {
  return row_exists(connection,
                    "SELECT 1 WHERE NOT EXISTS ("
                    "SELECT 1 FROM projects p WHERE p.workspace_id = 0"
                    " OR NOT EXISTS (SELECT 1 FROM workspaces w WHERE w.id = p.workspace_id))");
}

bool ordinary_deletion_schema_complete(sqlite::Connection& connection) {
  if (!columns_exist(
          connection, "ordinary_process_deletion_intents",
          {"process_id", "project_id", "project_path", "process_name", "process_kind", "in_yml",
           "remove_from_yml", "yml_removed", "runtime_cleanup_completed", "actor_cleanup_completed",
           "process_row_deleted", "created_at", "updated_at"})) {
    return false;
  }
  if (!columns_exist(connection, "ordinary_process_deletion_spawned_processes",
                     {"process_id", "spawned_process_id"}) ||
      !columns_exist(connection, "ordinary_process_deletion_actors", {"process_id", "actor_id"}) ||
      !columns_exist(connection, "ordinary_process_deletion_actor_blockers",
                     {"process_id", "actor_id", "blocking_process_id"})) {
    return false;
  }
  if (!index_exists(connection, "idx_ordinary_process_deletion_intents_project") ||
      !index_exists(connection, "idx_ordinary_process_deletion_actor_blockers_process")) {
    return false;
  }
  return trigger_sql_contains(connection, "trg_ordinary_process_deletion_intents_validate_insert",
                              {"BEFORE INSERT ON ordinary_process_deletion_intents",
                               "NEW.remove_from_yml NOT IN (0, 1)", "NEW.yml_removed NOT IN (0, 1)",
                               "NEW.remove_from_yml = 0", "NEW.yml_removed = 0"}) &&
         trigger_sql_contains(
             connection, "trg_ordinary_process_deletion_intents_validate_yml_update",
             {"BEFORE UPDATE OF remove_from_yml, yml_removed", "NEW.remove_from_yml NOT IN (0, 1)",
              "NEW.yml_removed NOT IN (0, 1)", "NEW.remove_from_yml = 0", "NEW.yml_removed = 0"});
}

}  // namespace plax
