#include "ops/project_ops/rename_project_op.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "db/project_changes.hpp"
#include "db/project_rows.hpp"
#include "ops/project_ops/project_yml_state.hpp"
#include "project_config/atomic_write.hpp"
#include "project_config/project_yml_file.hpp"
#include "project_config/project_yml_hash.hpp"
#include "project_config/yml_name_entry.hpp"

namespace plax {
namespace {

using Failure = std::unexpected<ProjectOperationError>;

Failure fail(std::string text) { return Failure(ProjectOperationError::message(std::move(text))); }
Failure fail(const ProcessDatabaseError& error) { return fail(error.display()); }

constexpr std::string_view kPendingChanges =
    "plax.yml has pending changes; sync it before renaming";
constexpr std::string_view kSyncStateChanged =
    "Project or plax.yml sync state changed during rename; retry after syncing";

// A file with no recorded baseline counts as synchronised only while it holds no more
// than a name.
bool holds_more_than_a_name(const PlaxConfig& config) {
  return config.icon || config.icon_initials || !config.processes.empty();
}

std::expected<StoredProject, ProjectOperationError> read_project(ProcessDatabase& database,
                                                                 int64_t project_id) {
  auto project = get_project(database, project_id);
  if (!project) return fail(project.error());
  if (!*project) return fail(fmt::format("Project with ID {} not found", project_id));
  return std::move(**project);
}

// Puts the earlier bytes back after the database refused the new baseline, unless someone
// else has written the file since.
ProjectOperationError restore_after_refusal(const std::filesystem::path& folder,
                                            const std::string& refusal, const std::string& written,
                                            const std::string& earlier) {
  auto current = read_project_yml_bytes(folder);
  if (!current || !*current || **current != written) {
    return ProjectOperationError::message(
        fmt::format("{}; plax.yml changed again, so its latest contents were preserved", refusal));
  }
  if (auto restored = replace_project_yml_atomically(folder, earlier); !restored) {
    return ProjectOperationError::message(
        fmt::format("{}; could not restore plax.yml: {}", refusal, restored.error()));
  }
  return ProjectOperationError::message(refusal);
}

// Rewrites the name entry and stores the new baseline; the file is restored when the
// database refuses.
std::expected<void, ProjectOperationError> rename_with_file(
    ProcessDatabase& database, const ProjectNameBaseline& read, const LoadedProjectYml& loaded,
    const std::optional<std::string>& name) {
  const std::filesystem::path folder(read.state.path);
  auto raw = read_project_yml_bytes(folder);
  if (!raw) return fail(raw.error().display());
  if (!*raw || yml_content_hash(**raw) != loaded.hash) {
    return fail("plax.yml changed during rename; retry the operation");
  }
  const std::string& earlier = **raw;
  auto rewritten = rewrite_yml_name_entry(earlier, name);
  if (!rewritten) return fail(rewritten.error());
  if (auto written = replace_project_yml_atomically(folder, *rewritten); !written) {
    return fail(written.error());
  }
  auto reread = read_project_yml_bytes(folder);
  if (!reread || !*reread || **reread != *rewritten) {
    return fail("plax.yml changed again during rename; latest contents were preserved");
  }

  auto stored =
      update_project_name_and_baseline(database, read, name, yml_content_hash(*rewritten));
  std::string refusal;
  if (!stored) {
    refusal = stored.error().display();
  } else if (!*stored) {
    refusal = kSyncStateChanged;
  } else {
    return {};
  }
  return std::unexpected(restore_after_refusal(folder, refusal, *rewritten, earlier));
}

// Everything but the change event, under both locks.
std::expected<void, ProjectOperationError> rename_locked(ProjectRenameRuntime& runtime,
                                                         const RenameProjectRequest& request) {
  auto yml_lock = project_yml_mutation_lock().lock();
  if (!yml_lock) return fail("plax.yml mutation lock poisoned");
  auto config_lock = runtime.project_config_lock().lock();
  if (!config_lock) return fail("poisoned lock: another task failed inside");

  ProcessDatabase& database = runtime.process_database();
  const int64_t project_id = request.project_id;
  const std::optional<std::string>& name = request.display_name;
  auto project = read_project(database, project_id);
  if (!project) return std::unexpected(project.error());
  auto state = load_project_yml_state(database, project_id);
  if (!state) return fail(state.error());
  if (!*state) return fail(fmt::format("Project with ID {} not found", project_id));
  const ProjectNameBaseline read{project_id, project->display_name, std::move(**state)};

  auto set_name_only = [&]() -> std::expected<void, ProjectOperationError> {
    if (auto set = set_project_display_name(database, project_id, name); !set) {
      return fail(set.error());
    }
    return {};
  };

  std::expected<void, ProjectOperationError> renamed;
  if (project->primary_project_id) {
    // A linked checkout's file belongs to its branch; only the row is renamed.
    renamed = set_name_only();
  } else {
    const std::filesystem::path folder(read.state.path);
    auto loaded = load_project_yml(folder);
    if (!loaded) return fail(loaded.error().display());
    const bool has_baseline = read.state.yml_hash.has_value() || read.state.yml_needs_sync;
    if (!*loaded) {
      if (has_baseline) {
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) return fail(std::string(kPendingChanges));
        return fail(fmt::format("Project folder unavailable: {}; reconnect it and sync again",
                                read.state.path));
      }
      renamed = set_name_only();
    } else {
      const LoadedProjectYml& file = **loaded;
      const bool pending = read.state.yml_needs_sync ||
                           (read.state.yml_hash && *read.state.yml_hash != file.hash) ||
                           (!read.state.yml_hash && holds_more_than_a_name(file.config));
      if (pending) return fail(std::string(kPendingChanges));
      renamed = rename_with_file(database, read, file, name);
    }
  }
  if (!renamed) return renamed;

  auto refreshed = read_project(database, project_id);
  if (!refreshed) return std::unexpected(refreshed.error());
  const std::string label = refreshed->display_name && !refreshed->display_name->empty()
                                ? *refreshed->display_name
                                : refreshed->name;
  runtime.register_project_label(label, refreshed->path, project_id);
  return {};
}

}  // namespace

std::expected<void, ProjectOperationError> rename_project_op(ProjectRenameRuntime& runtime,
                                                             const RenameProjectRequest& request) {
  if (auto renamed = rename_locked(runtime, request); !renamed) return renamed;
  runtime.emit_project_updated(request.project_id);
  return {};
}

}  // namespace plax
