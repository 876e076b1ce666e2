#include "db/server_notification_rows.hpp"

#include "db/checked_columns.hpp"

namespace plax {

DbResult<std::vector<ServerNotification>> load_server_notifications(
    sqlite::Connection& connection) {
  auto statement = connection.prepare(
      "SELECT id, title, body, dismissed, received_at FROM server_notifications"
      " WHERE dismissed = 0 ORDER BY id DESC");
  if (!statement) return std::unexpected(statement.error());
  auto rows = db_columns::read_all_rows<ServerNotification>(
      *statement, [](const sqlite::Statement& row) -> sqlite::Result<ServerNotification> {
        auto id = db_columns::read_int64(row, 0);
        if (!id) return std::unexpected(id.error());
        auto title = db_columns::read_text(row, 1);
        if (!title) return std::unexpected(title.error());
        auto body = db_columns::read_text(row, 2);
        if (!body) return std::unexpected(body.error());
        auto dismissed = db_columns::read_int64(row, 3);
        if (!dismissed) return std::unexpected(dismissed.error());
        auto received_at = db_columns::read_text(row, 4);
        if (!received_at) return std::unexpected(received_at.error());
        return ServerNotification{*id, std::move(*title), std::move(*body), *dismissed != 0,
                                  std::move(*received_at)};
      });
  if (!rows) return std::unexpected(rows.error());
  return std::move(*rows);
}

}  // namespace plax
