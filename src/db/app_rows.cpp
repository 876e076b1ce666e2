#include "db/app_rows.hpp"

#include "db/checked_columns.hpp"

namespace plax {

namespace {

using db_columns::read_bool;
using db_columns::read_int64;
using db_columns::read_optional_text;
using db_columns::read_text;

// Reads the seven columns that editors and terminals share, in statement order.
template <typename App>
sqlite::Result<App> map_common_columns(const sqlite::Statement& row) {
  App app;
  auto id = read_int64(row, 0);
  if (!id) return std::unexpected(id.error());
  auto identifier = read_text(row, 1);
  if (!identifier) return std::unexpected(identifier.error());
  auto name = read_text(row, 2);
  if (!name) return std::unexpected(name.error());
  auto app_identifier = read_optional_text(row, 3);
  if (!app_identifier) return std::unexpected(app_identifier.error());
  auto cli_command = read_optional_text(row, 4);
  if (!cli_command) return std::unexpected(cli_command.error());
  auto is_builtin = read_bool(row, 5);
  if (!is_builtin) return std::unexpected(is_builtin.error());
  auto display_order = read_int64(row, 6);
  if (!display_order) return std::unexpected(display_order.error());
  app.id = *id;
  app.identifier = std::move(*identifier);
  app.name = std::move(*name);
  app.app_identifier = std::move(*app_identifier);
  app.cli_command = std::move(*cli_command);
  app.is_builtin = *is_builtin;
  app.display_order = *display_order;
  return app;
}

sqlite::Result<EditorApp> map_editor_row(const sqlite::Statement& row) {
  auto app = map_common_columns<EditorApp>(row);
  if (!app) return app;
  auto needs_terminal = read_bool(row, 7);
  if (!needs_terminal) return std::unexpected(needs_terminal.error());
  app->needs_terminal = *needs_terminal;
  return app;
}

template <typename App, typename F>
DbResult<std::optional<App>> load_app(ProcessDatabase& database, std::string_view sql,
                                      std::string_view identifier, F map_row) {
  return with_process_database(database,
                               [&](sqlite::Connection& connection) -> DbResult<std::optional<App>> {
                                 auto statement = connection.prepare(sql);
                                 if (!statement) return std::unexpected(statement.error());
                                 if (auto bound = statement->bind(1, identifier); !bound)
                                   return std::unexpected(bound.error());
                                 auto app = db_columns::read_optional_row<App>(*statement, map_row);
                                 if (!app) return std::unexpected(app.error());
                                 return std::move(*app);
                               });
}

DbResult<bool> delete_app(ProcessDatabase& database, std::string_view sql,
                          std::string_view identifier) {
  if (identifier == kNoneAppIdentifier)
    return std::unexpected(ProcessDatabaseError::cannot_delete_none());
  return with_process_database(database, [&](sqlite::Connection& connection) -> DbResult<bool> {
    auto removed = connection.execute(sql, identifier);
    if (!removed) return std::unexpected(removed.error());
    return *removed > 0;
  });
}

}  // namespace

DbResult<std::optional<EditorApp>> load_editor_app(ProcessDatabase& database,
                                                   std::string_view identifier) {
  return load_app<EditorApp>(
      database,
      "SELECT id, identifier, name, app_identifier, cli_command, is_builtin, display_order,"
      " needs_terminal FROM editors WHERE identifier = ?1",
      identifier, map_editor_row);
}

DbResult<std::optional<TerminalApp>> load_terminal_app(ProcessDatabase& database,
                                                       std::string_view identifier) {
  return load_app<TerminalApp>(
      database,
      "SELECT id, identifier, name, app_identifier, cli_command, is_builtin, display_order"
      " FROM terminals WHERE identifier = ?1",
      identifier, map_common_columns<TerminalApp>);
}

DbResult<bool> delete_editor_app(ProcessDatabase& database, std::string_view identifier) {
  return delete_app(database, "DELETE FROM editors WHERE identifier = ?1", identifier);
}

DbResult<bool> delete_terminal_app(ProcessDatabase& database, std::string_view identifier) {
  return delete_app(database, "DELETE FROM terminals WHERE identifier = ?1", identifier);
}

}  // namespace plax
