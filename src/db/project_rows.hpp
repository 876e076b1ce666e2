#pragma once

// Project rows as the rest of the system sees them: the `StoredProject`
// record, the one query that produces it, and the small reads and writes on
// single project columns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"
#include "db/process_database_error.hpp"

namespace plax {

/// How much a project or a process notifies; stored as "all", "important" or "none".
enum class NotificationLevel { All, Important, None };

/// The stored text of a level.
std::string_view notification_level_text(NotificationLevel level);

/// Converts the stored text of `notification_level`; any other text is a conversion
/// failure of column `column_index` ("Unknown notification level: {}").
sqlite::Result<NotificationLevel> parse_notification_level(std::string_view text, int column_index);

/// A stored project from the database.
struct StoredProject {
  int64_t id = 0;
  /// The workspace that lists the project.
  int64_t workspace_id = 0;
  std::string name;
  std::string path;
  bool auto_start = false;
  /// Whether command additions/changes in this project should skip trust review.
  bool auto_trust_changes = false;
  std::optional<std::string> display_name;
  /// The project's editor (an `identifier` of `editors`); absent means the global default.
  std::optional<std::string> editor;
  std::string created_at;
  /// Whether terminal/process notifications are enabled for this project.
  bool notifications_enabled = true;
  /// Whether app notifications (crash/exit/restart) are enabled for this project.
  bool app_notifications_enabled = true;
  NotificationLevel notification_level = NotificationLevel::All;
  /// Position for manual ordering (lower = higher in list).
  int64_t position = 0;
  /// Whether the project is collapsed in the sidebar.
  bool collapsed = false;
  /// The swatch colour shown; a linked checkout inherits its primary's unless it overrides it.
  std::string icon_color;
  /// The swatch initials shown; absent means derive them from the name.
  std::optional<std::string> icon_initials;
  std::optional<std::string> section_order;
  std::optional<std::string> collapsed_section_kinds;
  /// Primary project row this checkout belongs to, or absent for primary checkouts.
  std::optional<int64_t> primary_project_id;
  /// Checkout implementation kind, e.g. primary or worktree.
  std::string checkout_kind;
  bool icon_color_override_enabled = false;
  bool icon_initials_override_enabled = false;
  /// Explicit project execution profile id, or absent to inherit/auto-resolve.
  std::optional<std::string> execution_profile_id;
  /// "inherit", "auto" or "manual", as stored.
  std::string execution_profile_source;

  friend bool operator==(const StoredProject&, const StoredProject&) = default;
};

/// The wire form sent to the web front end (camelCase keys, the level as its stored text).
void to_json(nlohmann::json& json, const StoredProject& project);

/// The stored-project query without filter or order; callers append their own.
std::string_view stored_project_query();

/// Converts one result row of the stored-project query, column by position.
sqlite::Result<StoredProject> map_stored_project_row(const sqlite::Statement& row);

/// Reads one project by id on a connection whose handle the caller holds; absent when missing.
DbResult<std::optional<StoredProject>> load_stored_project(sqlite::Connection& connection,
                                                           int64_t project_id);

/// One project by id; absent when there is no such row.
DbResult<std::optional<StoredProject>> get_project(ProcessDatabase& database, int64_t project_id);

/// All projects (grouped by workspace in workspace order), or those of one workspace.
DbResult<std::vector<StoredProject>> query_projects(ProcessDatabase& database,
                                                    std::optional<int64_t> workspace_id);

/// The project stored for a folder, matching `path` or `canonical_path` against the text
/// with its verbatim prefix stripped, then against the text as given.
DbResult<std::optional<StoredProject>> query_project_by_path(sqlite::Connection& connection,
                                                             std::string_view path);

/// A missing project is an error (the no-row failure), not a default.
DbResult<NotificationLevel> get_project_notification_level(ProcessDatabase& database,
                                                           int64_t project_id);

DbResult<std::optional<std::string>> get_project_yml_hash(ProcessDatabase& database,
                                                          int64_t project_id);
/// Storing a hash also clears the pending-sync flag; an unknown id changes nothing.
DbResult<void> set_project_yml_hash(ProcessDatabase& database, int64_t project_id,
                                    const std::optional<std::string>& hash);

/// A missing project is an error (the no-row failure).
DbResult<bool> get_project_yml_needs_sync(ProcessDatabase& database, int64_t project_id);
DbResult<void> set_project_yml_needs_sync(ProcessDatabase& database, int64_t project_id,
                                          bool needs_sync);

}  // namespace plax
