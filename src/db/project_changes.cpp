#include "db/project_changes.hpp"

#include <fmt/format.h>

#include "common/unicode_text.hpp"
#include "db/checked_columns.hpp"
#include "db/workspace_rows.hpp"
#include "platform/shell_program.hpp"
#include "wsl_unc_path.hpp"

namespace plax {

namespace {

DbResult<void> changed_ok(sqlite::Result<int64_t> changed) {
  if (!changed) return std::unexpected(changed.error());
  return {};
}

// The other project already stored under `path`, if any.
DbResult<void> refuse_path_of_other_project(sqlite::Connection& connection, int64_t project_id,
                                            std::string_view path) {
  auto existing = query_project_by_path(connection, path);
  if (!existing) return std::unexpected(existing.error());
  if (*existing && (*existing)->id != project_id) {
    return std::unexpected(ProcessDatabaseError::validation(
        fmt::format("Project path already exists: {}", (*existing)->path)));
  }
  return {};
}

// Parses the stored metadata document; NULL or blank text is the empty object.
DbResult<nlohmann::ordered_json> stored_metadata_object(int64_t project_id,
                                                        const std::optional<std::string>& stored) {
  if (!stored || text::trim_white_space(*stored).empty()) return nlohmann::ordered_json::object();
  nlohmann::ordered_json document;
  try {
    document = nlohmann::ordered_json::parse(*stored);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(ProcessDatabaseError::validation(
        fmt::format("Project {} metadata is invalid JSON: {}", project_id, e.what())));
  }
  if (!document.is_object()) {
    return std::unexpected(ProcessDatabaseError::validation(
        fmt::format("Project {} metadata must be a JSON object", project_id)));
  }
  return document;
}

}  // namespace

FolderExecutionProfile execution_profile_for_folder(std::string_view normalized_path) {
  if (auto distro = wsl_distro_from_unc_path(normalized_path)) return {"wsl:" + *distro, "auto"};
  return {std::nullopt, "inherit"};
}

DbResult<int64_t> insert_project(sqlite::Connection& connection, std::string_view name,
                                 std::string_view path,
                                 const std::optional<std::string>& canonical_path,
                                 std::optional<int64_t> workspace_id) {
  const std::string normalized_path = strip_verbatim_prefix(path);
  std::optional<std::string> normalized_canonical;
  if (canonical_path) normalized_canonical = strip_verbatim_prefix(*canonical_path);

  int64_t target_workspace = 0;
  if (workspace_id) {
    auto exists = workspace_exists(connection, *workspace_id);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) {
      return std::unexpected(ProcessDatabaseError::not_found(
          fmt::format("Workspace with ID {} not found", *workspace_id)));
    }
    target_workspace = *workspace_id;
  } else {
    auto default_id = ensure_default_workspace_id(connection);
    if (!default_id) return std::unexpected(default_id.error());
    target_workspace = *default_id;
  }

  const FolderExecutionProfile profile = execution_profile_for_folder(normalized_path);
  // Linked checkouts are left out of the maximum: they enter at the top of the list.
  auto inserted = connection.execute(
      "INSERT INTO projects (name, path, canonical_path, auto_start, workspace_id, position,"
      " execution_profile_id, execution_profile_source)"
      " VALUES (?1, ?2, ?3, 0, ?4,"
      " (SELECT COALESCE(MAX(position), -1000) + 1000 FROM projects"
      "  WHERE workspace_id = ?4 AND primary_project_id IS NULL),"
      " ?5, ?6)",
      name, normalized_path, normalized_canonical, target_workspace, profile.profile_id,
      profile.source);
  if (!inserted) return std::unexpected(inserted.error());
  return connection.last_insert_rowid();
}

DbResult<int64_t> ensure_project_for_path(ProcessDatabase& database, int64_t project_id,
                                          std::string_view name, std::string_view path) {
  // The default workspace may be created on the way, so the whole sequence is one transaction.
  return with_process_database_transaction(
      database, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& connection) -> DbResult<int64_t> {
        auto workspace = ensure_default_workspace_id(connection);
        if (!workspace) return std::unexpected(workspace.error());
        auto inserted = connection.execute(
            "INSERT OR IGNORE INTO projects (id, name, path, auto_start, workspace_id) VALUES (?1, "
            "?2, ?3, 0, ?4)",
            project_id, name, path, *workspace);
        if (!inserted) return std::unexpected(inserted.error());
        auto id = connection.query_scalar<int64_t>("SELECT id FROM projects WHERE path = ?1", path);
        if (!id) return std::unexpected(id.error());
        return *id;
      });
}

DbResult<StoredProject> change_project_path(ProcessDatabase& database, int64_t project_id,
                                            std::string_view path,
                                            const std::optional<std::string>& canonical_path,
                                            bool clear_environment_roots,
                                            bool reset_execution_profile) {
  // A failed COMMIT is rolled back by the transaction guard, so the handle is never
  // given back inside a transaction (which would quarantine the shared connection).
  return with_process_database_transaction(
      database, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& connection) -> DbResult<StoredProject> {
        if (auto refused = refuse_path_of_other_project(connection, project_id, path); !refused) {
          return std::unexpected(refused.error());
        }
        if (canonical_path) {
          if (auto refused = refuse_path_of_other_project(connection, project_id, *canonical_path);
              !refused) {
            return std::unexpected(refused.error());
          }
        }

        const std::string normalized_path = strip_verbatim_prefix(path);
        std::optional<std::string> normalized_canonical;
        if (canonical_path) normalized_canonical = strip_verbatim_prefix(*canonical_path);
        const FolderExecutionProfile profile = execution_profile_for_folder(normalized_path);

        // A profile the user chose by hand ("manual") survives the move.
        auto updated = connection.execute(
            "UPDATE projects SET path = ?1, canonical_path = ?2,"
            " execution_profile_id = CASE WHEN execution_profile_source IN ('inherit', 'auto')"
            "   THEN ?3 ELSE execution_profile_id END,"
            " execution_profile_source = CASE WHEN execution_profile_source IN ('inherit', 'auto')"
            "   THEN ?4 ELSE execution_profile_source END"
            " WHERE id = ?5",
            normalized_path, normalized_canonical, profile.profile_id, profile.source, project_id);
        if (!updated) return std::unexpected(updated.error());

        if (clear_environment_roots) {
          auto cleared = connection.execute(
              "DELETE FROM project_environment_roots WHERE project_id = ?1", project_id);
          if (!cleared) return std::unexpected(cleared.error());
        }
        if (reset_execution_profile) {
          auto reset = connection.execute(
              "UPDATE projects SET execution_profile_id = NULL, execution_profile_source = "
              "'inherit' WHERE id = ?1",
              project_id);
          if (!reset) return std::unexpected(reset.error());
        }

        auto project = load_stored_project(connection, project_id);
        if (!project) return std::unexpected(project.error());
        if (!*project) return std::unexpected(sqlite::Error{SQLITE_DONE, "Query returned no rows"});
        return std::move(**project);
      });
}

DbResult<void> set_project_canonical_path(ProcessDatabase& database, int64_t project_id,
                                          std::string_view canonical_path) {
  return with_process_database(database, [&](sqlite::Connection& connection) {
    return changed_ok(connection.execute("UPDATE projects SET canonical_path = ?1 WHERE id = ?2",
                                         strip_verbatim_prefix(canonical_path), project_id));
  });
}

DbResult<void> set_project_display_name(ProcessDatabase& database, int64_t project_id,
                                        const std::optional<std::string>& display_name) {
  return with_process_database(database, [&](sqlite::Connection& connection) {
    return changed_ok(connection.execute("UPDATE projects SET display_name = ?1 WHERE id = ?2",
                                         display_name, project_id));
  });
}

DbResult<void> update_project_auto_start(ProcessDatabase& database, int64_t project_id,
                                         bool auto_start) {
  return with_process_database(database, [&](sqlite::Connection& connection) {
    return changed_ok(connection.execute("UPDATE projects SET auto_start = ?1 WHERE id = ?2",
                                         int64_t{auto_start ? 1 : 0}, project_id));
  });
}

DbResult<void> merge_project_metadata(ProcessDatabase& database, int64_t project_id,
                                      const ProjectMetadataPatch& patch) {
  for (const auto& [key, value] : patch) {
    if (text::trim_white_space(key).empty()) {
      return std::unexpected(
          ProcessDatabaseError::validation("Project metadata key cannot be empty"));
    }
  }
  if (patch.empty()) return {};

  // Read-modify-write: one immediate transaction keeps another writer of the same
  // file (a second program on this data folder) from slipping in between.
  return with_process_database_transaction(
      database, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& connection) -> DbResult<void> {
        auto stored = connection.query_optional<std::optional<std::string>>(
            "SELECT project_metadata_json FROM projects WHERE id = ?1", project_id);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) {
          return std::unexpected(
              ProcessDatabaseError::not_found(fmt::format("Project {} not found", project_id)));
        }
        auto document = stored_metadata_object(project_id, **stored);
        if (!document) return std::unexpected(document.error());
        for (const auto& [key, value] : patch) (*document)[key] = value;

        std::string text;
        try {
          text = document->dump();
        } catch (const nlohmann::json::exception& e) {
          return std::unexpected(ProcessDatabaseError::validation(
              fmt::format("Project metadata is invalid: {}", e.what())));
        }
        auto changed = connection.execute(
            "UPDATE projects SET project_metadata_json = ?2 WHERE id = ?1", project_id, text);
        if (!changed) return std::unexpected(changed.error());
        if (*changed == 0) {
          return std::unexpected(
              ProcessDatabaseError::not_found(fmt::format("Project {} not found", project_id)));
        }
        return {};
      });
}

DbResult<std::vector<ProjectPlacement>> list_workspace_project_order(sqlite::Connection& connection,
                                                                     int64_t workspace_id) {
  auto statement = connection.prepare(
      "SELECT id, workspace_id FROM projects WHERE workspace_id = ?1"
      " ORDER BY position ASC, name COLLATE NOCASE ASC, id ASC");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, workspace_id); !bound) return std::unexpected(bound.error());
  auto rows = db_columns::read_all_rows<ProjectPlacement>(
      *statement, [](const sqlite::Statement& row) -> sqlite::Result<ProjectPlacement> {
        auto id = db_columns::read_int64(row, 0);
        if (!id) return std::unexpected(id.error());
        auto workspace = db_columns::read_int64(row, 1);
        if (!workspace) return std::unexpected(workspace.error());
        return ProjectPlacement{*id, *workspace};
      });
  if (!rows) return std::unexpected(rows.error());
  return std::move(*rows);
}

DbResult<void> assign_projects_to_workspace(sqlite::Connection& connection, int64_t workspace_id,
                                            const std::vector<int64_t>& project_ids) {
  auto statement =
      connection.prepare("UPDATE projects SET workspace_id = ?1, position = ?2 WHERE id = ?3");
  if (!statement) return std::unexpected(statement.error());
  int64_t position = 0;
  for (int64_t project_id : project_ids) {
    if (auto reset = statement->reset(); !reset) return std::unexpected(reset.error());
    if (auto bound = statement->bind_all(workspace_id, position, project_id); !bound) {
      return std::unexpected(bound.error());
    }
    if (auto ran = statement->run(); !ran) return std::unexpected(ran.error());
    position += 1000;
  }
  return {};
}

DbResult<void> renumber_project_positions(sqlite::Connection& connection, int64_t workspace_id) {
  auto order = list_workspace_project_order(connection, workspace_id);
  if (!order) return std::unexpected(order.error());
  auto statement = connection.prepare("UPDATE projects SET position = ?1 WHERE id = ?2");
  if (!statement) return std::unexpected(statement.error());
  int64_t position = 0;
  for (const auto& [project_id, unused_workspace] : *order) {
    if (auto reset = statement->reset(); !reset) return std::unexpected(reset.error());
    if (auto bound = statement->bind_all(position, project_id); !bound)
      return std::unexpected(bound.error());
    if (auto ran = statement->run(); !ran) return std::unexpected(ran.error());
    position += 1000;
  }
  return {};
}

}  // namespace plax
