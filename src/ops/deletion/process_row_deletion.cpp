#include "ops/deletion/process_row_deletion.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

namespace plax {

DbResult<void> delete_chat_sessions(sqlite::Connection& connection, const std::string& key) {
  auto ran = connection.execute("DELETE FROM chat_sessions WHERE process_id = ?1", key);
  if (!ran) return std::unexpected(ran.error());
  return {};
}

DbResult<bool> delete_process_rows(sqlite::Connection& connection, int64_t process_id) {
  auto row = connection.query_all(
      "SELECT project_id, name FROM processes WHERE id = ?1",
      [](const sqlite::Statement& r) {
        return std::pair{r.column_int64(0), r.column_text(1)};
      },
      process_id);
  if (!row) return std::unexpected(row.error());
  auto deleted = connection.execute("DELETE FROM processes WHERE id = ?1", process_id);
  if (!deleted) return std::unexpected(deleted.error());
  if (auto sessions = delete_chat_sessions(connection, std::to_string(process_id)); !sessions) {
    return std::unexpected(sessions.error());
  }
  // Older chat sessions carry "{project_id}:{name}" as their key.
  if (!row->empty()) {
    const auto& [project_id, name] = row->front();
    if (auto sessions = delete_chat_sessions(connection, fmt::format("{}:{}", project_id, name));
        !sessions) {
      return std::unexpected(sessions.error());
    }
  }
  if (auto universal = delete_universal_rows(connection, process_id); !universal) {
    return std::unexpected(universal.error());
  }
  return *deleted > 0;
}

DbResult<void> delete_universal_rows(sqlite::Connection& connection, int64_t process_id) {
  const std::string key = std::to_string(process_id);
  auto threads = connection.execute("DELETE FROM universal_threads WHERE process_id = ?1", key);
  if (!threads) return std::unexpected(threads.error());
  auto instances =
      connection.execute("DELETE FROM universal_provider_instances WHERE process_id = ?1", key);
  if (!instances) return std::unexpected(instances.error());
  return {};
}

}  // namespace plax
