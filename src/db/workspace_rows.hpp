#pragma once

// Row-level operations on workspaces: reading one with its project count, the
// default-workspace rule and its setting, renumbering, and the normalisation of
// icons and colours. Every database operation runs on a connection whose handle
// the caller holds, inside the caller's transaction when there is one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/sqlite.hpp"
#include "db/process_database_error.hpp"

namespace plax {

/// One workspace as the operations report it.
struct WorkspaceRecord {
  int64_t id = 0;
  std::string uuid;
  std::string name;
  std::string icon;
  std::string color;
  int64_t position = 0;
  std::string created_at;
  std::string updated_at;
  int64_t project_count = 0;

  friend bool operator==(const WorkspaceRecord&, const WorkspaceRecord&) = default;
};

/// The wire form (camelCase keys).
void to_json(nlohmann::json& json, const WorkspaceRecord& record);

/// The settings key that names the default workspace.
inline constexpr std::string_view kDefaultWorkspaceSettingKey = "default_workspace_id";

DbResult<WorkspaceRecord> load_workspace_record(sqlite::Connection& connection,
                                                int64_t workspace_id);
DbResult<bool> workspace_exists(sqlite::Connection& connection, int64_t workspace_id);
DbResult<int64_t> count_workspaces(sqlite::Connection& connection);
DbResult<int64_t> count_workspace_projects(sqlite::Connection& connection, int64_t workspace_id);

/// The default workspace's id; repairs a non-canonical setting, falls back to the
/// first workspace, and creates "Default Workspace" when there is none.
DbResult<int64_t> ensure_default_workspace_id(sqlite::Connection& connection);

/// Writes the setting in canonical decimal form.
DbResult<void> store_default_workspace_id(sqlite::Connection& connection, int64_t workspace_id);

/// The preferred id when given, else the first workspace other than `excluded_id`;
/// nothing when there is none (a failed query also gives nothing).
std::optional<int64_t> find_replacement_default_workspace(sqlite::Connection& connection,
                                                          std::optional<int64_t> preferred_id,
                                                          int64_t excluded_id);

/// Rewrites workspace positions as 0, 1000, 2000, ... in display order.
DbResult<void> renumber_workspace_positions(sqlite::Connection& connection);

/// An image path stays as given; other text becomes its first two characters upper-cased;
/// blank text gives nothing.
DbResult<std::optional<std::string>> normalize_workspace_icon(std::string_view icon);

/// One of the eight colours or "none", trimmed and lower-cased.
DbResult<std::string> normalize_workspace_color(std::string_view color);

bool is_image_icon_path(std::string_view text);

/// A random version-4 UUID in lower-case hyphenated form.
std::string new_workspace_uuid();

}  // namespace plax
