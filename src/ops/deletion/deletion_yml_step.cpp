#include "ops/deletion/deletion_yml_step.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ops/deletion/ordinary_deletion_intent.hpp"
#include "project_config/project_yml_file.hpp"
#include "project_config/project_yml_hash.hpp"

namespace plax {
namespace {

struct ProjectYmlRow {
  std::string path;
  bool needs_sync = false;
};

// Removes the entry from the current folder's file; true when the file was rewritten.
DbResult<bool> remove_yml_entry(const std::filesystem::path& folder,
                                const std::string& process_name) {
  if (!project_yml_exists(folder)) return false;
  auto config = read_project_config(folder);
  if (!config) return std::unexpected(ProcessDatabaseError::validation(config.error().display()));
  if (config->processes.erase(process_name) == 0) return false;
  if (auto written = write_project_yml(folder, *config, false); !written) {
    return std::unexpected(ProcessDatabaseError::validation(written.error()));
  }
  return true;
}

}  // namespace

DbResult<void> run_deletion_yml_step(ProcessDatabase& database, int64_t process_id,
                                     std::vector<MutationEffect>& effects) {
  return with_process_database_transaction(
      database, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& connection) -> DbResult<void> {
        auto intent = load_ordinary_deletion_intent(connection, process_id);
        if (!intent) return std::unexpected(intent.error());
        if (!*intent) {
          return std::unexpected(ProcessDatabaseError::not_found(
              fmt::format("Ordinary process deletion intent {} no longer exists", process_id)));
        }
        auto project = connection.query_all(
            "SELECT path, yml_needs_sync FROM projects WHERE id = ?1",
            [](const sqlite::Statement& row) {
              return ProjectYmlRow{row.column_text(0), row.column_int64(1) != 0};
            },
            (*intent)->project_id);
        if (!project) return std::unexpected(project.error());
        if (!(*intent)->remove_from_yml || (*intent)->yml_removed) return {};

        auto mark_removed = [&]() -> DbResult<void> {
          auto ran = connection.execute(
              "UPDATE ordinary_process_deletion_intents SET yml_removed = 1, "
              "updated_at = datetime('now') WHERE process_id = ?1",
              process_id);
          if (!ran) return std::unexpected(ran.error());
          return {};
        };
        if (project->empty()) return mark_removed();

        const ProjectYmlRow& row = project->front();
        // A project with changes still to sync, or one that moved, gets its hash later.
        const bool defer_hash = row.needs_sync || row.path != (*intent)->project_path;
        const std::filesystem::path folder(row.path);
        auto rewritten = remove_yml_entry(folder, (*intent)->process_name);
        if (!rewritten) return std::unexpected(rewritten.error());
        if (*rewritten) {
          push_mutation_effect(effects,
                               ProjectConfigChanged{(*intent)->project_id,
                                                    ProjectConfigChangedReason::ProcessDeleted});
        }
        auto hash = project_yml_hash(folder);
        const std::optional<std::string> new_hash = hash ? *hash : std::nullopt;
        if (auto marked = mark_removed(); !marked) return marked;
        auto stored = connection.execute(
            "UPDATE projects SET yml_hash = CASE WHEN ?3 THEN yml_hash ELSE ?1 END, "
            "yml_needs_sync = ?3 WHERE id = ?2",
            new_hash, (*intent)->project_id, defer_hash);
        if (!stored) return std::unexpected(stored.error());
        return {};
      });
}

}  // namespace plax
