#include "db/process_rows.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "db/checked_columns.hpp"
#include "db/process_json_columns.hpp"

namespace plax {

namespace {

using db_columns::read_int64;
using db_columns::read_optional_int64;
using db_columns::read_optional_text;
using db_columns::read_text;

constexpr std::string_view kProcessRowColumns =
    "id, project_id, name, command, working_dir, auto_start, auto_restart, "
    "restart_when_changed, env, in_yml, trusted, notifications_enabled, notification_level, "
    "kind, agent_tool_id, agent_tool_installation_id, skip_stop_confirm, "
    "osc_title_updates_enabled, display_name, notifications_muted, last_session_id, "
    "parent_process_id, lesser_used, favorite";

// Process flags are read as 64-bit integers; any non-zero value is true.
sqlite::Result<bool> read_flag(const sqlite::Statement& row, int index) {
  auto value = read_int64(row, index);
  if (!value) return std::unexpected(value.error());
  return *value != 0;
}

template <typename T>
bool assign(T& field, sqlite::Result<T> value, sqlite::Error& error) {
  if (!value) {
    error = std::move(value.error());
    return false;
  }
  field = std::move(*value);
  return true;
}

// Commands come first, so a name resolves to the command that owns it.
constexpr std::string_view kByNameOrder =
    "ORDER BY CASE WHEN kind = 'command' THEN 0 ELSE 1 END, id";

template <typename... Args>
DbResult<std::optional<ProcessRow>> query_one(sqlite::Connection& connection,
                                              const std::string& sql, const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(args...); !bound) return std::unexpected(bound.error());
  auto row = db_columns::read_optional_row<ProcessRow>(*statement, map_process_row);
  if (!row) return std::unexpected(row.error());
  return std::move(*row);
}

}  // namespace

std::string_view process_row_columns() { return kProcessRowColumns; }

sqlite::Result<ProcessRow> map_process_row(const sqlite::Statement& row) {
  ProcessRow process;
  sqlite::Error error;
  std::optional<std::string> patterns;
  std::optional<std::string> env;
  std::string level;
  const bool ok = assign(process.id, read_int64(row, 0), error) &&
                  assign(process.project_id, read_int64(row, 1), error) &&
                  assign(process.name, read_text(row, 2), error) &&
                  assign(process.command, read_text(row, 3), error) &&
                  assign(process.working_dir, read_optional_text(row, 4), error) &&
                  assign(process.auto_start, read_flag(row, 5), error) &&
                  assign(process.auto_restart, read_flag(row, 6), error) &&
                  assign(patterns, read_optional_text(row, 7), error) &&
                  assign(env, read_optional_text(row, 8), error) &&
                  assign(process.in_yml, read_flag(row, 9), error) &&
                  assign(process.trusted, read_flag(row, 10), error) &&
                  assign(process.notifications_enabled, read_flag(row, 11), error) &&
                  assign(level, read_text(row, 12), error) &&
                  assign(process.notification_level, parse_notification_level(level, 12), error) &&
                  assign(process.kind, read_text(row, 13), error) &&
                  assign(process.agent_tool_id, read_optional_int64(row, 14), error) &&
                  assign(process.agent_tool_installation_id, read_optional_int64(row, 15), error) &&
                  assign(process.skip_stop_confirm, read_flag(row, 16), error) &&
                  assign(process.osc_title_updates_enabled, read_flag(row, 17), error) &&
                  assign(process.display_name, read_optional_text(row, 18), error) &&
                  assign(process.notifications_muted, read_flag(row, 19), error) &&
                  assign(process.last_session_id, read_optional_text(row, 20), error) &&
                  assign(process.parent_process_id, read_optional_int64(row, 21), error) &&
                  assign(process.lesser_used, read_flag(row, 22), error) &&
                  assign(process.favorite, read_flag(row, 23), error);
  if (!ok) return std::unexpected(std::move(error));
  process.restart_when_changed = parse_string_list_json(patterns);
  process.env = parse_string_map_json(env);
  return process;
}

DbResult<std::optional<ProcessRow>> get_process_row(sqlite::Connection& connection,
                                                    int64_t process_id) {
  return query_one(connection,
                   fmt::format("SELECT {} FROM processes WHERE id = ?1", kProcessRowColumns),
                   process_id);
}

DbResult<std::optional<ProcessRow>> get_process_row(ProcessDatabase& database, int64_t process_id) {
  return with_process_database(database, [&](sqlite::Connection& connection) {
    return get_process_row(connection, process_id);
  });
}

DbResult<std::optional<ProcessRow>> find_process_by_name(ProcessDatabase& database,
                                                         int64_t project_id,
                                                         std::string_view name) {
  return with_process_database(database, [&](sqlite::Connection& connection) {
    return query_one(
        connection,
        fmt::format("SELECT {} FROM processes WHERE project_id = ?1 AND name = ?2 {} LIMIT 1",
                    kProcessRowColumns, kByNameOrder),
        project_id, name);
  });
}

DbResult<std::vector<ProcessRow>> list_project_processes(sqlite::Connection& connection,
                                                         int64_t project_id) {
  auto statement = connection.prepare(
      fmt::format("SELECT {} FROM processes WHERE project_id = ?1 ORDER BY position ASC, name ASC",
                  kProcessRowColumns));
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, project_id); !bound) return std::unexpected(bound.error());
  auto rows = db_columns::read_all_rows<ProcessRow>(*statement, map_process_row);
  if (!rows) return std::unexpected(rows.error());
  return std::move(*rows);
}

DbResult<std::vector<ProcessRow>> list_project_processes(ProcessDatabase& database,
                                                         int64_t project_id) {
  return with_process_database(database, [&](sqlite::Connection& connection) {
    return list_project_processes(connection, project_id);
  });
}

DbResult<std::optional<int64_t>> resolve_process_id_by_name(ProcessDatabase& database,
                                                            int64_t project_id,
                                                            std::string_view name) {
  struct Match {
    int64_t id;
    std::string kind;
  };
  auto matches = with_process_database(
      database, [&](sqlite::Connection& connection) -> DbResult<std::vector<Match>> {
        auto statement = connection.prepare(fmt::format(
            "SELECT id, kind FROM processes WHERE project_id = ?1 AND name = ?2 {}", kByNameOrder));
        if (!statement) return std::unexpected(statement.error());
        if (auto bound = statement->bind_all(project_id, name); !bound) {
          return std::unexpected(bound.error());
        }
        auto rows = db_columns::read_all_rows<Match>(
            *statement, [](const sqlite::Statement& row) -> sqlite::Result<Match> {
              auto id = read_int64(row, 0);
              if (!id) return std::unexpected(id.error());
              auto kind = read_text(row, 1);
              if (!kind) return std::unexpected(kind.error());
              return Match{*id, std::move(*kind)};
            });
        if (!rows) return std::unexpected(rows.error());
        return std::move(*rows);
      });
  if (!matches) return std::unexpected(matches.error());
  if (matches->empty()) return std::optional<int64_t>{};
  if (matches->front().kind == "command" || matches->size() == 1) {
    return std::optional<int64_t>{matches->front().id};
  }
  std::string listed;
  for (const Match& match : *matches) {
    if (!listed.empty()) listed += ", ";
    listed += fmt::format("{}:{}", match.id, match.kind);
  }
  return std::unexpected(ProcessDatabaseError::validation(fmt::format(
      "Process name '{}' is ambiguous in project {} (matches: {}). Use process ID instead.", name,
      project_id, listed)));
}

AgentToolTypeMode parse_tool_type_mode(std::string_view text) {
  if (text == "manual") return AgentToolTypeMode::Manual;
  if (text == "auto") return AgentToolTypeMode::Auto;
  log_raw_line(fmt::format("[WARN] Unknown agent tool_type_mode '{}', defaulting to auto", text));
  return AgentToolTypeMode::Auto;
}

}  // namespace plax
