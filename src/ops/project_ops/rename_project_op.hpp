#pragma once

// Setting or clearing a project's display name, kept in step with the `name` entry of the
// project's `plax.yml` without ever overwriting edits that are not synchronised yet.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "common/poison_mutex.hpp"
#include "db/process_database.hpp"
#include "ops/project_ops/project_operation_error.hpp"

namespace plax {

/// What the rename needs from the running host.
class ProjectRenameRuntime {
 public:
  virtual ~ProjectRenameRuntime() = default;
  virtual ProcessDatabase& process_database() = 0;
  /// The lock without data that every synchronisation of a project's configuration holds.
  virtual PoisonMutex<std::monostate>& project_config_lock() = 0;
  /// Replaces the project's entry of the label registry (or appends one).
  virtual void register_project_label(const std::string& label, const std::string& path,
                                      int64_t project_id) = 0;
  /// Emits `projects-changed` for the project with reason "updated".
  virtual void emit_project_updated(int64_t project_id) = 0;
};

struct RenameProjectRequest {
  int64_t project_id = 0;
  /// Nothing clears the display name.
  std::optional<std::string> display_name;
};

/// Blocks on the file system and the database; front ends run it on a blocking worker.
std::expected<void, ProjectOperationError> rename_project_op(ProjectRenameRuntime& runtime,
                                                             const RenameProjectRequest& request);

}  // namespace plax
