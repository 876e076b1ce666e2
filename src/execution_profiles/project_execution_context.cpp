#include "execution_profiles/project_execution_context.hpp"

#include <fmt/format.h>

#include "common/unicode_text.hpp"
#include "db/checked_columns.hpp"
#include "db/project_rows.hpp"
#include "execution_profiles/wsl_path_mapping.hpp"

namespace plax {

sqlite::Result<ProjectEnvironmentRoot> read_project_environment_root_row(
    const sqlite::Statement& row) {
  ProjectEnvironmentRoot root;
  auto integer = [&](int index, int64_t& field) -> sqlite::Result<void> {
    auto value = db_columns::read_int64(row, index);
    if (!value) return std::unexpected(value.error());
    field = *value;
    return {};
  };
  auto text_column = [&](int index, std::string& field) -> sqlite::Result<void> {
    auto value = db_columns::read_text(row, index);
    if (!value) return std::unexpected(value.error());
    field = std::move(*value);
    return {};
  };
  sqlite::Result<void> ok;
  if (ok) ok = integer(0, root.id);
  if (ok) ok = integer(1, root.project_id);
  if (ok) ok = text_column(2, root.env_key);
  if (ok) ok = text_column(3, root.root_kind);
  if (ok) ok = text_column(4, root.target_root);
  if (ok) {
    auto visible = db_columns::read_optional_text(row, 5);
    if (!visible) return std::unexpected(visible.error());
    root.host_visible_root = std::move(*visible);
  }
  if (ok) ok = text_column(6, root.source);
  if (ok) ok = text_column(7, root.created_at);
  if (ok) ok = text_column(8, root.updated_at);
  if (!ok) return std::unexpected(ok.error());
  return root;
}

sqlite::Result<ProjectEnvironmentRoot> query_project_environment_root(
    sqlite::Connection& connection, int64_t project_id, std::string_view env_key) {
  auto statement = connection.prepare(
      "SELECT id, project_id, env_key, root_kind, target_root, host_visible_root, source, "
      "created_at, updated_at FROM project_environment_roots "
      "WHERE project_id = ?1 AND env_key = ?2 LIMIT 1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(project_id, env_key); !bound) {
    return std::unexpected(bound.error());
  }
  auto has_row = statement->step();
  if (!has_row) return std::unexpected(has_row.error());
  if (!*has_row) return std::unexpected(sqlite::Error{SQLITE_DONE, "query returned no rows"});
  return read_project_environment_root_row(*statement);
}

DbResult<std::optional<ProjectEnvironmentRoot>> get_project_environment_root(
    ProcessDatabase& database, int64_t project_id, std::string_view env_key) {
  const std::string key(text::trim_white_space(env_key));
  return with_process_database(
      database,
      [&](sqlite::Connection& connection) -> DbResult<std::optional<ProjectEnvironmentRoot>> {
        auto root = query_project_environment_root(connection, project_id, key);
        if (root) return std::optional(std::move(*root));
        if (root.error().code == SQLITE_DONE) return std::optional<ProjectEnvironmentRoot>{};
        return std::unexpected(ProcessDatabaseError(root.error()));
      });
}

std::expected<ProjectProfileResolution, ExecutionProfileError> load_project_execution_profile(
    ProcessDatabase& database, int64_t project_id) {
  auto project = get_project(database, project_id);
  if (!project) {
    return std::unexpected(
        ExecutionProfileError::project_read(project_id, project.error().display()));
  }
  if (!*project) return std::unexpected(ExecutionProfileError::project_not_found(project_id));

  ProjectExecutionProfile selection = resolve_project_execution_profile(database, **project);
  auto lookup = lookup_execution_profile(database, selection.resolvedProfileId);
  if (!lookup) return std::unexpected(lookup.error());
  if (lookup->kind == ExecutionProfileLookup::Kind::NotFound) {
    return std::unexpected(ExecutionProfileError::profile_not_found(selection.resolvedProfileId));
  }
  return ProjectProfileResolution{std::move(*lookup), (*project)->path, std::move(selection),
                                  project_id};
}

std::expected<ProjectExecutionLocation, ExecutionProfileError> resolve_project_execution_context(
    ProcessDatabase& database, int64_t project_id, const ExecutionProfile& profile,
    std::string_view project_path) {
  if (profile.environmentKind != ExecutionEnvironmentKind::Wsl) {
    return HostPath{std::string(project_path)};
  }
  const std::string& key = profile.envKey;
  if (text::is_blank(key))
    return std::unexpected(ExecutionProfileError::missing_env_key(profile.id));

  auto direct = resolve_wsl_project_path(key, project_path);
  if (direct) return WslPath{std::move(direct->linux_path)};

  auto root = get_project_environment_root(database, project_id, key);
  if (!root) {
    return std::unexpected(ExecutionProfileError::project_read(project_id, root.error().display()));
  }
  const bool applies =
      *root && (!(*root)->host_visible_root ||
                host_path_key(*(*root)->host_visible_root) == host_path_key(project_path));
  if (!applies) {
    return std::unexpected(
        ExecutionProfileError::invalid_project_path(key, direct.error().display()));
  }
  auto through_root = resolve_wsl_project_path(key, (*root)->target_root);
  if (!through_root) {
    return std::unexpected(ExecutionProfileError::invalid_project_path(
        key, fmt::format("configured WSL execution root '{}' is invalid: {}", (*root)->target_root,
                         through_root.error().display())));
  }
  return WslPath{std::move(through_root->linux_path)};
}

}  // namespace plax
