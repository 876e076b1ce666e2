#include "ops/recovery/project_deletion_cleanups.hpp"

namespace plax {

namespace {

template <typename T, typename Read>
DbResult<std::vector<T>> read_column(ProcessDatabase& database, std::string_view sql, Read read) {
  return with_process_database(database,
                               [&](sqlite::Connection& connection) -> DbResult<std::vector<T>> {
                                 auto rows = connection.query_all(sql, read);
                                 if (!rows) return std::unexpected(rows.error());
                                 return std::move(*rows);
                               });
}

}  // namespace

DbResult<std::vector<int64_t>> load_project_deletion_cleanup_intents(ProcessDatabase& database) {
  return read_column<int64_t>(
      database, "SELECT project_id FROM project_deletion_cleanup_intents ORDER BY project_id",
      [](const sqlite::Statement& row) { return row.column_int64(0); });
}

DbResult<std::vector<std::string>> load_project_deletion_blockers(ProcessDatabase& database) {
  return read_column<std::string>(
      database,
      "SELECT DISTINCT actor_id FROM project_deletion_cleanup_actor_blockers ORDER BY actor_id",
      [](const sqlite::Statement& row) { return row.column_text(0); });
}

}  // namespace plax
