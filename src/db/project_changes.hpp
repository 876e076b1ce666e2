#pragma once

// Writes on project rows other than linked checkouts: creation, folder moves,
// single-column setters, metadata merges, and the placement primitives that
// the workspace operations use. Positions are spaced by 1000.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"
#include "db/project_rows.hpp"

namespace plax {

/// The execution profile a folder implies: a folder on a WSL share runs in that
/// distribution ("wsl:<name>", source "auto"); anything else inherits.
struct FolderExecutionProfile {
  std::optional<std::string> profile_id;
  std::string source;
};
FolderExecutionProfile execution_profile_for_folder(std::string_view normalized_path);

/// Inserts a new primary project after the last primary project of its workspace
/// (the default workspace when none is given). Runs inside the caller's transaction.
DbResult<int64_t> insert_project(sqlite::Connection& connection, std::string_view name,
                                 std::string_view path,
                                 const std::optional<std::string>& canonical_path,
                                 std::optional<int64_t> workspace_id);

/// Makes sure a row exists for `path` (stored as given), preferably under `project_id`;
/// returns the id of the row that holds the path.
DbResult<int64_t> ensure_project_for_path(ProcessDatabase& database, int64_t project_id,
                                          std::string_view name, std::string_view path);

/// Points a project at another folder in one immediate transaction; a project that
/// already owns the folder (or canonical path) refuses the move.
DbResult<StoredProject> change_project_path(ProcessDatabase& database, int64_t project_id,
                                            std::string_view path,
                                            const std::optional<std::string>& canonical_path,
                                            bool clear_environment_roots,
                                            bool reset_execution_profile);

DbResult<void> set_project_canonical_path(ProcessDatabase& database, int64_t project_id,
                                          std::string_view canonical_path);
DbResult<void> set_project_display_name(ProcessDatabase& database, int64_t project_id,
                                        const std::optional<std::string>& display_name);
DbResult<void> update_project_auto_start(ProcessDatabase& database, int64_t project_id,
                                         bool auto_start);

/// Key to JSON value, applied in ascending key order.
using ProjectMetadataPatch = std::map<std::string, nlohmann::json>;

/// Merges the patch into the project's JSON metadata object: keys keep their
/// place, new keys are appended, nothing is removed.
DbResult<void> merge_project_metadata(ProcessDatabase& database, int64_t project_id,
                                      const ProjectMetadataPatch& patch);

/// One entry of a placement list: (project id, workspace id).
using ProjectPlacement = std::pair<int64_t, int64_t>;

/// The projects of a workspace in display order (position, name without case, id).
DbResult<std::vector<ProjectPlacement>> list_workspace_project_order(sqlite::Connection& connection,
                                                                     int64_t workspace_id);

/// Moves the projects into the workspace at positions 0, 1000, 2000, ... in list order.
DbResult<void> assign_projects_to_workspace(sqlite::Connection& connection, int64_t workspace_id,
                                            const std::vector<int64_t>& project_ids);

/// Rewrites the workspace's project positions as 0, 1000, 2000, ... in display order.
DbResult<void> renumber_project_positions(sqlite::Connection& connection, int64_t workspace_id);

}  // namespace plax
