#include "db/project_rows.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <string>

#include "db/checked_columns.hpp"
#include "platform/shell_program.hpp"

namespace plax {

namespace {

using db_columns::read_bool;
using db_columns::read_int64;
using db_columns::read_optional_int64;
using db_columns::read_optional_text;
using db_columns::read_text;

// A linked checkout shows its primary's swatch unless its override flag is exactly 1.
constexpr std::string_view kStoredProjectQuery = R"sql(
SELECT p.id, p.workspace_id, p.name, p.path, p.auto_start, p.auto_trust_changes,
       p.display_name, p.editor, p.created_at, p.notifications_enabled,
       p.app_notifications_enabled, p.notification_level, p.position, p.collapsed,
       CASE
         WHEN p.primary_project_id IS NOT NULL AND p.icon_color_override_enabled = 1
           THEN COALESCE(p.icon_color_override, p.icon_color)
         WHEN p.primary_project_id IS NOT NULL AND profile.id IS NOT NULL
           THEN profile.icon_color
         ELSE p.icon_color
       END,
       CASE
         WHEN p.primary_project_id IS NOT NULL AND p.icon_initials_override_enabled = 1
           THEN p.icon_initials_override
         WHEN p.primary_project_id IS NOT NULL AND profile.id IS NOT NULL
           THEN profile.icon_initials
         ELSE p.icon_initials
       END,
       p.section_order, p.collapsed_section_kinds, p.primary_project_id, p.checkout_kind,
       p.icon_color_override_enabled, p.icon_initials_override_enabled,
       p.execution_profile_id, p.execution_profile_source
FROM projects p
LEFT JOIN projects profile ON profile.id = p.primary_project_id
LEFT JOIN workspaces w ON w.id = p.workspace_id
)sql";

template <typename T>
bool assign(T& field, sqlite::Result<T> value, sqlite::Error& error) {
  if (!value) {
    error = std::move(value.error());
    return false;
  }
  field = std::move(*value);
  return true;
}

DbResult<std::vector<StoredProject>> run_project_query(sqlite::Connection& connection,
                                                       const std::string& sql,
                                                       std::optional<int64_t> parameter) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (parameter) {
    if (auto bound = statement->bind(1, *parameter); !bound) return std::unexpected(bound.error());
  }
  auto rows = db_columns::read_all_rows<StoredProject>(*statement, map_stored_project_row);
  if (!rows) return std::unexpected(rows.error());
  return std::move(*rows);
}

}  // namespace

std::string_view notification_level_text(NotificationLevel level) {
  switch (level) {
    case NotificationLevel::All:
      return "all";
    case NotificationLevel::Important:
      return "important";
    case NotificationLevel::None:
      return "none";
  }
  return "all";
}

sqlite::Result<NotificationLevel> parse_notification_level(std::string_view text,
                                                           int column_index) {
  if (text == "all") return NotificationLevel::All;
  if (text == "important") return NotificationLevel::Important;
  if (text == "none") return NotificationLevel::None;
  return std::unexpected(sqlite::Error{
      SQLITE_MISMATCH,
      fmt::format("Conversion error from type Text at index: {}, Unknown notification level: {}",
                  column_index, text)});
}

void to_json(nlohmann::json& json, const StoredProject& project) {
  const auto optional = [](const auto& value) -> nlohmann::json {
    if (!value) return nullptr;
    return *value;
  };
  json = nlohmann::json{
      {"id", project.id},
      {"workspaceId", project.workspace_id},
      {"name", project.name},
      {"path", project.path},
      {"autoStart", project.auto_start},
      {"autoTrustChanges", project.auto_trust_changes},
      {"displayName", optional(project.display_name)},
      {"editor", optional(project.editor)},
      {"createdAt", project.created_at},
      {"notificationsEnabled", project.notifications_enabled},
      {"appNotificationsEnabled", project.app_notifications_enabled},
      {"notificationLevel", notification_level_text(project.notification_level)},
      {"position", project.position},
      {"collapsed", project.collapsed},
      {"iconColor", project.icon_color},
      {"iconInitials", optional(project.icon_initials)},
      {"sectionOrder", optional(project.section_order)},
      {"collapsedSectionKinds", optional(project.collapsed_section_kinds)},
      {"primaryProjectId", optional(project.primary_project_id)},
      {"checkoutKind", project.checkout_kind},
      {"iconColorOverrideEnabled", project.icon_color_override_enabled},
      {"iconInitialsOverrideEnabled", project.icon_initials_override_enabled},
      {"executionProfileId", optional(project.execution_profile_id)},
      {"executionProfileSource", project.execution_profile_source},
  };
}

std::string_view stored_project_query() { return kStoredProjectQuery; }

sqlite::Result<StoredProject> map_stored_project_row(const sqlite::Statement& row) {
  StoredProject project;
  sqlite::Error error;
  std::string level;
  bool ok = assign(project.id, read_int64(row, 0), error) &&
            assign(project.workspace_id, read_int64(row, 1), error) &&
            assign(project.name, read_text(row, 2), error) &&
            assign(project.path, read_text(row, 3), error) &&
            assign(project.auto_start, read_bool(row, 4), error) &&
            assign(project.auto_trust_changes, read_bool(row, 5), error) &&
            assign(project.display_name, read_optional_text(row, 6), error) &&
            assign(project.editor, read_optional_text(row, 7), error) &&
            assign(project.created_at, read_text(row, 8), error) &&
            assign(project.notifications_enabled, read_bool(row, 9), error) &&
            assign(project.app_notifications_enabled, read_bool(row, 10), error) &&
            assign(level, read_text(row, 11), error) &&
            assign(project.notification_level, parse_notification_level(level, 11), error) &&
            assign(project.position, read_int64(row, 12), error) &&
            assign(project.collapsed, read_bool(row, 13), error) &&
            assign(project.icon_color, read_text(row, 14), error) &&
            assign(project.icon_initials, read_optional_text(row, 15), error) &&
            assign(project.section_order, read_optional_text(row, 16), error) &&
            assign(project.collapsed_section_kinds, read_optional_text(row, 17), error) &&
            assign(project.primary_project_id, read_optional_int64(row, 18), error) &&
            assign(project.checkout_kind, read_text(row, 19), error) &&
            assign(project.icon_color_override_enabled, read_bool(row, 20), error) &&
            assign(project.icon_initials_override_enabled, read_bool(row, 21), error) &&
            assign(project.execution_profile_id, read_optional_text(row, 22), error) &&
            assign(project.execution_profile_source, read_text(row, 23), error);
  if (!ok) return std::unexpected(std::move(error));
  return project;
}

DbResult<std::optional<StoredProject>> load_stored_project(sqlite::Connection& connection,
                                                           int64_t project_id) {
  auto rows = run_project_query(
      connection, std::string(kStoredProjectQuery) + " WHERE p.id = ?1 LIMIT 1", project_id);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<StoredProject>{};
  return std::optional<StoredProject>{std::move(rows->front())};
}

DbResult<std::optional<StoredProject>> get_project(ProcessDatabase& database, int64_t project_id) {
  return with_process_database(database, [&](sqlite::Connection& connection) {
    return load_stored_project(connection, project_id);
  });
}

DbResult<std::vector<StoredProject>> query_projects(ProcessDatabase& database,
                                                    std::optional<int64_t> workspace_id) {
  return with_process_database(database, [&](sqlite::Connection& connection) {
    std::string sql(kStoredProjectQuery);
    if (workspace_id) {
      sql +=
          " WHERE p.workspace_id = ?1 ORDER BY p.position ASC, p.name COLLATE NOCASE ASC, p.id ASC";
    } else {
      sql += " ORDER BY w.position ASC, p.position ASC, p.name COLLATE NOCASE ASC, p.id ASC";
    }
    return run_project_query(connection, sql, workspace_id);
  });
}

DbResult<std::optional<StoredProject>> query_project_by_path(sqlite::Connection& connection,
                                                             std::string_view path) {
  const std::string normalized = strip_verbatim_prefix(path);
  std::string sql(kStoredProjectQuery);
  sql +=
      " WHERE p.path = ?1 OR p.canonical_path = ?1 OR p.path = ?2 OR p.canonical_path = ?2"
      " ORDER BY CASE WHEN p.path = ?1 THEN 0 WHEN p.canonical_path = ?1 THEN 1"
      " WHEN p.path = ?2 THEN 2 ELSE 3 END LIMIT 1";
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(normalized, path); !bound)
    return std::unexpected(bound.error());
  auto row = db_columns::read_optional_row<StoredProject>(*statement, map_stored_project_row);
  if (!row) return std::unexpected(row.error());
  return std::move(*row);
}

DbResult<NotificationLevel> get_project_notification_level(ProcessDatabase& database,
                                                           int64_t project_id) {
  return with_process_database(
      database, [&](sqlite::Connection& connection) -> DbResult<NotificationLevel> {
        auto text = connection.query_scalar<std::string>(
            "SELECT notification_level FROM projects WHERE id = ?1", project_id);
        if (!text) return std::unexpected(text.error());
        auto level = parse_notification_level(*text, 0);
        if (!level) return std::unexpected(level.error());
        return *level;
      });
}

DbResult<std::optional<std::string>> get_project_yml_hash(ProcessDatabase& database,
                                                          int64_t project_id) {
  return with_process_database(
      database, [&](sqlite::Connection& connection) -> DbResult<std::optional<std::string>> {
        auto hash = connection.query_optional<std::optional<std::string>>(
            "SELECT yml_hash FROM projects WHERE id = ?1", project_id);
        if (!hash) return std::unexpected(hash.error());
        if (!*hash) return std::optional<std::string>{};
        return std::move(**hash);
      });
}

DbResult<void> set_project_yml_hash(ProcessDatabase& database, int64_t project_id,
                                    const std::optional<std::string>& hash) {
  return with_process_database(database, [&](sqlite::Connection& connection) -> DbResult<void> {
    auto changed =
        connection.execute("UPDATE projects SET yml_hash = ?1, yml_needs_sync = ?2 WHERE id = ?3",
                           hash, int64_t{0}, project_id);
    if (!changed) return std::unexpected(changed.error());
    return {};
  });
}

DbResult<bool> get_project_yml_needs_sync(ProcessDatabase& database, int64_t project_id) {
  return with_process_database(database, [&](sqlite::Connection& connection) -> DbResult<bool> {
    auto statement = connection.prepare("SELECT yml_needs_sync FROM projects WHERE id = ?1");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, project_id); !bound) return std::unexpected(bound.error());
    auto flag = db_columns::read_optional_row<bool>(
        *statement, [](const sqlite::Statement& row) { return db_columns::read_bool(row, 0); });
    if (!flag) return std::unexpected(flag.error());
    if (!*flag) return std::unexpected(sqlite::Error{SQLITE_DONE, "Query returned no rows"});
    return **flag;
  });
}

DbResult<void> set_project_yml_needs_sync(ProcessDatabase& database, int64_t project_id,
                                          bool needs_sync) {
  return with_process_database(database, [&](sqlite::Connection& connection) -> DbResult<void> {
    auto changed = connection.execute("UPDATE projects SET yml_needs_sync = ?1 WHERE id = ?2",
                                      int64_t{needs_sync ? 1 : 0}, project_id);
    if (!changed) return std::unexpected(changed.error());
    return {};
  });
}

}  // namespace plax
