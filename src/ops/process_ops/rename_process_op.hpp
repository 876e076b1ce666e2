#pragma once

// Renaming a process for the rename tool, route and command: the row (with its display name
// and a command's trust history), the running instance and the process's `plax.yml` entry,
// in that order.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "ops/process_ops/process_operation_context.hpp"
#include "ops/process_ops/process_operation_error.hpp"

namespace plax {

/// What the rename needs from the host beyond the database.
struct ProcessRenameHosts {
  /// Gives a running instance its new name; nothing happens for a process without one.
  std::function<void(int64_t process_id, std::string_view name)> rename_running_instance;
  /// Renames the process's entry in its project's `plax.yml` under the file's mutation
  /// lock and stores the file's new hash; the error is its text. A host without it fails
  /// the rename of a listed process after the row and the instance were renamed.
  std::function<std::expected<void, std::string>(int64_t project_id, std::string_view old_name,
                                                 std::string_view new_name)>
      rename_in_project_yml;
};

struct ProcessRenameRequest {
  int64_t process_id = 0;
  std::string name;
  /// The project the caller may act in.
  int64_t project_id = 0;
};

struct ProcessRenameResult {
  int64_t process_id = 0;
  int64_t project_id = 0;
  std::string old_name;
  /// The requested name without surrounding white space.
  std::string new_name;
  /// The stored name changed (false when only the display name was filled in).
  bool changed = false;

  friend bool operator==(const ProcessRenameResult&, const ProcessRenameResult&) = default;
};

/// Renames; every write announces `project-config-changed` ("reloaded"), also when a later
/// step fails.
std::expected<ProcessRenameResult, ProcessOperationError> rename_process_op(
    const ProcessOperationContext& context, const ProcessRenameHosts& hosts,
    const ProcessRenameRequest& request);

}  // namespace plax
