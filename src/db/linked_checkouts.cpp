#include "db/linked_checkouts.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "db/checked_columns.hpp"
#include "db/project_changes.hpp"
#include "platform/shell_program.hpp"

namespace plax {

namespace {

sqlite::Result<ProjectCheckoutRow> map_checkout_row(const sqlite::Statement& row) {
  auto id = db_columns::read_int64(row, 0);
  if (!id) return std::unexpected(id.error());
  auto primary = db_columns::read_optional_int64(row, 1);
  if (!primary) return std::unexpected(primary.error());
  auto kind = db_columns::read_text(row, 2);
  if (!kind) return std::unexpected(kind.error());
  return ProjectCheckoutRow{*id, *primary, std::move(*kind)};
}

DbResult<std::optional<ProjectCheckoutRow>> find_checkout_by_path(sqlite::Connection& connection,
                                                                  std::string_view path) {
  auto statement = connection.prepare(
      "SELECT id, primary_project_id, checkout_kind FROM projects WHERE path = ?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, path); !bound) return std::unexpected(bound.error());
  auto row = db_columns::read_optional_row<ProjectCheckoutRow>(*statement, map_checkout_row);
  if (!row) return std::unexpected(row.error());
  return std::move(*row);
}

DbResult<void> run_update(sqlite::Result<int64_t> changed) {
  if (!changed) return std::unexpected(changed.error());
  return {};
}

}  // namespace

DbResult<ProjectCheckoutRow> load_project_checkout(sqlite::Connection& connection,
                                                   int64_t project_id) {
  auto statement = connection.prepare(
      "SELECT id, primary_project_id, checkout_kind FROM projects WHERE id = ?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, project_id); !bound) return std::unexpected(bound.error());
  auto row = db_columns::read_optional_row<ProjectCheckoutRow>(*statement, map_checkout_row);
  if (!row) return std::unexpected(row.error());
  if (!*row) {
    return std::unexpected(
        ProcessDatabaseError::not_found(fmt::format("Project with ID {} not found", project_id)));
  }
  return std::move(**row);
}

DbResult<CheckoutFamilyRoot> resolve_primary_project_id(sqlite::Connection& connection,
                                                        int64_t project_id) {
  auto asked = load_project_checkout(connection, project_id);
  if (!asked) return std::unexpected(asked.error());
  if (asked->primary_project_id == asked->id) {
    return std::unexpected(ProcessDatabaseError::validation(
        fmt::format("Linked checkout project {} cannot point at itself", asked->id)));
  }
  std::vector<int64_t> visited{asked->id};
  ProjectCheckoutRow current = *asked;
  while (current.primary_project_id) {
    const int64_t next = *current.primary_project_id;
    if (std::find(visited.begin(), visited.end(), next) != visited.end()) {
      return std::unexpected(ProcessDatabaseError::validation(
          fmt::format("Linked checkout cycle detected for project {}", project_id)));
    }
    visited.push_back(next);
    auto row = load_project_checkout(connection, next);
    if (!row) return std::unexpected(row.error());
    current = std::move(*row);
  }
  return CheckoutFamilyRoot{asked->id, asked->checkout_kind, asked->primary_project_id.has_value(),
                            current.id};
}

DbResult<std::vector<std::pair<int64_t, int64_t>>> list_checkout_family_order(
    sqlite::Connection& connection, int64_t primary_project_id) {
  auto statement = connection.prepare(
      "SELECT id, workspace_id FROM projects WHERE id = ?1 OR primary_project_id = ?1"
      " ORDER BY position ASC, name COLLATE NOCASE ASC, id ASC");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, primary_project_id); !bound)
    return std::unexpected(bound.error());
  auto rows = db_columns::read_all_rows<std::pair<int64_t, int64_t>>(
      *statement, [](const sqlite::Statement& row) -> sqlite::Result<std::pair<int64_t, int64_t>> {
        auto id = db_columns::read_int64(row, 0);
        if (!id) return std::unexpected(id.error());
        auto workspace = db_columns::read_int64(row, 1);
        if (!workspace) return std::unexpected(workspace.error());
        return std::pair<int64_t, int64_t>{*id, *workspace};
      });
  if (!rows) return std::unexpected(rows.error());
  return std::move(*rows);
}

DbResult<void> ensure_no_linked_checkouts(sqlite::Connection& connection, int64_t project_id) {
  auto count = connection.query_scalar<int64_t>(
      "SELECT COUNT(*) FROM projects WHERE primary_project_id = ?1", project_id);
  if (!count) return std::unexpected(count.error());
  if (*count > 0) {
    return std::unexpected(ProcessDatabaseError::validation(fmt::format(
        "Cannot delete project {} while {} linked checkout(s) reference it", project_id, *count)));
  }
  return {};
}

DbResult<int64_t> upsert_linked_checkout_project(ProcessDatabase& database, std::string_view name,
                                                 std::string_view path,
                                                 std::string_view checkout_kind,
                                                 int64_t primary_project_id) {
  const std::string normalized_path = strip_verbatim_prefix(path);
  const FolderExecutionProfile profile = execution_profile_for_folder(normalized_path);
  // The position shift and the insert must land together or not at all.
  return with_process_database_transaction(
      database, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& connection) -> DbResult<int64_t> {
        auto root = resolve_primary_project_id(connection, primary_project_id);
        if (!root) return std::unexpected(root.error());
        const int64_t family_primary = root->primary_project_id;

        auto workspace = connection.query_scalar<int64_t>(
            "SELECT workspace_id FROM projects WHERE id = ?1", family_primary);
        if (!workspace) return std::unexpected(workspace.error());

        auto existing = find_checkout_by_path(connection, normalized_path);
        if (!existing) return std::unexpected(existing.error());
        if (*existing) {
          if (!(*existing)->primary_project_id) {
            return std::unexpected(ProcessDatabaseError::validation(fmt::format(
                "Project path already exists as a primary checkout: {}", normalized_path)));
          }
          auto relinked = connection.execute(
              "UPDATE projects SET name = ?1, canonical_path = ?2, primary_project_id = ?3, "
              "checkout_kind = ?4,"
              " workspace_id = ?5 WHERE id = ?6",
              name, normalized_path, family_primary, checkout_kind, *workspace, (*existing)->id);
          if (!relinked) return std::unexpected(relinked.error());
          return (*existing)->id;
        }

        auto shifted = connection.execute(
            "UPDATE projects SET position = position + 1000 WHERE workspace_id = ?1", *workspace);
        if (!shifted) return std::unexpected(shifted.error());
        auto inserted = connection.execute(
            "INSERT INTO projects (name, path, canonical_path, auto_start, workspace_id, position,"
            " primary_project_id, checkout_kind, execution_profile_id, execution_profile_source)"
            " VALUES (?1, ?2, ?2, 0, ?3, 0, ?4, ?5, ?6, ?7)",
            name, normalized_path, *workspace, family_primary, checkout_kind, profile.profile_id,
            profile.source);
        if (!inserted) return std::unexpected(inserted.error());
        return connection.last_insert_rowid();
      });
}

DbResult<void> update_project_icon(ProcessDatabase& database, int64_t project_id,
                                   std::string_view color,
                                   const std::optional<std::string>& initials) {
  return with_process_database_transaction(
      database, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& connection) -> DbResult<void> {
        auto row = load_project_checkout(connection, project_id);
        if (!row) return std::unexpected(row.error());
        if (!row->primary_project_id) {
          return run_update(connection.execute(
              "UPDATE projects SET icon_color = ?1, icon_initials = ?2 WHERE id = ?3", color,
              initials, project_id));
        }
        if (initials) {
          return run_update(connection.execute(
              "UPDATE projects SET icon_color_override_enabled = 1, icon_color_override = ?1,"
              " icon_initials_override_enabled = 1, icon_initials_override = ?2 WHERE id = ?3",
              color, *initials, project_id));
        }
        // Without initials a checkout keeps whatever initials override it had.
        return run_update(
            connection.execute("UPDATE projects SET icon_color_override_enabled = 1, "
                               "icon_color_override = ?1 WHERE id = ?2",
                               color, project_id));
      });
}

DbResult<void> update_project_icon_initials(sqlite::Connection& connection, int64_t project_id,
                                            const std::optional<std::string>& initials) {
  auto row = load_project_checkout(connection, project_id);
  if (!row) return std::unexpected(row.error());
  if (row->primary_project_id) {
    return run_update(
        connection.execute("UPDATE projects SET icon_initials_override_enabled = 1, "
                           "icon_initials_override = ?1 WHERE id = ?2",
                           initials, project_id));
  }
  return run_update(connection.execute("UPDATE projects SET icon_initials = ?1 WHERE id = ?2",
                                       initials, project_id));
}

}  // namespace plax
