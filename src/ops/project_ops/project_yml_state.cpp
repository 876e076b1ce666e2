#include "ops/project_ops/project_yml_state.hpp"

namespace plax {

DbResult<std::optional<ProjectYmlState>> load_project_yml_state(ProcessDatabase& database,
                                                                int64_t project_id) {
  return with_process_database(
      database, [&](sqlite::Connection& connection) -> DbResult<std::optional<ProjectYmlState>> {
        auto rows = connection.query_all(
            "SELECT path, yml_hash, yml_needs_sync FROM projects WHERE id = ?1",
            [](const sqlite::Statement& row) {
              std::optional<std::string> hash;
              if (!row.column_is_null(1)) hash = row.column_text(1);
              return ProjectYmlState{row.column_text(0), std::move(hash), row.column_int64(2) != 0};
            },
            project_id);
        if (!rows) return std::unexpected(rows.error());
        if (rows->empty()) return std::optional<ProjectYmlState>{};
        return std::optional(std::move(rows->front()));
      });
}

DbResult<bool> update_project_name_and_baseline(ProcessDatabase& database,
                                                const ProjectNameBaseline& read,
                                                const std::optional<std::string>& display_name,
                                                const std::string& yml_hash) {
  return with_process_database(database, [&](sqlite::Connection& connection) -> DbResult<bool> {
    auto changed = connection.execute(
        "UPDATE projects SET display_name = ?1, yml_hash = ?2, yml_needs_sync = 0 "
        "WHERE id = ?3 AND path = ?4 AND display_name IS ?5 AND yml_hash IS ?6 "
        "AND yml_needs_sync = ?7",
        display_name, yml_hash, read.project_id, read.state.path, read.display_name,
        read.state.yml_hash, read.state.yml_needs_sync);
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0;
  });
}

}  // namespace plax
