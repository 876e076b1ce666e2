#include "db/process_updates.hpp"

#include "db/checked_columns.hpp"
#include "db/command_trust_history.hpp"
#include "db/process_creation.hpp"
#include "db/process_json_columns.hpp"

namespace plax {

namespace {

struct RenameSubject {
  int64_t project_id = 0;
  std::string name;
  bool trusted = false;
  std::string kind;
  std::string command;
  std::optional<std::string> working_dir;
  std::map<std::string, std::string> env;
};

sqlite::Result<RenameSubject> map_rename_subject(const sqlite::Statement& row) {
  using namespace db_columns;
  RenameSubject subject;
  auto project_id = read_int64(row, 0);
  if (!project_id) return std::unexpected(project_id.error());
  subject.project_id = *project_id;
  auto name = read_text(row, 1);
  if (!name) return std::unexpected(name.error());
  subject.name = std::move(*name);
  auto trusted = read_int64(row, 2);
  if (!trusted) return std::unexpected(trusted.error());
  subject.trusted = *trusted != 0;
  auto kind = read_text(row, 3);
  if (!kind) return std::unexpected(kind.error());
  subject.kind = std::move(*kind);
  auto command = read_text(row, 4);
  if (!command) return std::unexpected(command.error());
  subject.command = std::move(*command);
  auto working_dir = read_optional_text(row, 5);
  if (!working_dir) return std::unexpected(working_dir.error());
  subject.working_dir = std::move(*working_dir);
  auto env = read_optional_text(row, 6);
  if (!env) return std::unexpected(env.error());
  subject.env = parse_string_map_json(*env);
  return subject;
}

template <typename... Args>
DbResult<bool> update_one_row(ProcessDatabase& database, std::string_view sql,
                              const Args&... args) {
  return with_process_database(database, [&](sqlite::Connection& connection) -> DbResult<bool> {
    auto changed = connection.execute(sql, args...);
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0;
  });
}

}  // namespace

DbResult<bool> rename_process_row(ProcessDatabase& database, int64_t process_id,
                                  std::string_view new_name) {
  return with_process_database_transaction(
      database, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& connection) -> DbResult<bool> {
        auto statement = connection.prepare(
            "SELECT project_id, name, trusted, kind, command, working_dir, env "
            "FROM processes WHERE id = ?1");
        if (!statement) return std::unexpected(statement.error());
        if (auto bound = statement->bind(1, process_id); !bound) {
          return std::unexpected(bound.error());
        }
        auto subject = db_columns::read_optional_row<RenameSubject>(*statement, map_rename_subject);
        if (!subject) return std::unexpected(subject.error());
        statement = sqlite::Statement();

        const bool name_changes = *subject && (*subject)->name != new_name;
        if (name_changes) {
          auto free = find_cross_kind_name_collision(connection, (*subject)->project_id, new_name,
                                                     (*subject)->kind, process_id);
          if (!free) return std::unexpected(free.error());
        }

        auto changed =
            connection.execute("UPDATE processes SET name = ?2, display_name = ?2 WHERE id = ?1",
                               process_id, new_name);
        if (!changed) return std::unexpected(changed.error());
        if (*changed == 0) return false;

        if (name_changes && (*subject)->kind == "command") {
          std::optional<ProcessConfig> trusted_config;
          if ((*subject)->trusted) {
            // The rename reads only the launch command, folder and environment; the
            // variant recorded under the new name has both start flags off.
            ProcessConfig config;
            config.command = (*subject)->command;
            config.working_dir = (*subject)->working_dir;
            config.auto_start = false;
            config.auto_restart = false;
            config.env = (*subject)->env;
            trusted_config = std::move(config);
          }
          auto carried = rename_command_trust_history(connection, (*subject)->project_id,
                                                      (*subject)->name, new_name, trusted_config);
          if (!carried) return std::unexpected(carried.error());
        }
        return true;
      });
}

DbResult<bool> update_process_display_name(ProcessDatabase& database, int64_t process_id,
                                           const std::optional<std::string>& display_name) {
  return update_one_row(database, "UPDATE processes SET display_name = ?2 WHERE id = ?1",
                        process_id, display_name);
}

DbResult<bool> update_process_command(ProcessDatabase& database, int64_t process_id,
                                      std::string_view command) {
  // Right-hand sides read the row as it was, so the session test sees the old command.
  return update_one_row(
      database,
      "UPDATE processes SET command = ?2, last_session_id = CASE WHEN command = ?2 "
      "THEN last_session_id ELSE NULL END WHERE id = ?1",
      process_id, command);
}

DbResult<bool> set_process_lesser_used(ProcessDatabase& database, int64_t process_id,
                                       bool lesser_used) {
  return update_one_row(database, "UPDATE processes SET lesser_used = ?2 WHERE id = ?1", process_id,
                        lesser_used);
}

DbResult<bool> clear_saved_agent_session(ProcessDatabase& database, int64_t process_id,
                                         std::optional<int64_t> agent_tool_installation_id,
                                         const std::optional<std::string>& command) {
  return update_one_row(database,
                        "UPDATE processes SET last_session_id = NULL, "
                        "agent_tool_installation_id = CASE WHEN ?2 IS NULL "
                        "THEN agent_tool_installation_id ELSE ?2 END, "
                        "command = CASE WHEN ?3 IS NULL THEN command ELSE ?3 END WHERE id = ?1",
                        process_id, agent_tool_installation_id, command);
}

}  // namespace plax
