#pragma once

// A project's execution profile and the folder its processes start in: the host
// path for host profiles, or a Linux path inside the distribution for WSL
// profiles, mapped directly or through the project's configured WSL root.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"
#include "execution_profiles/execution_profile_error.hpp"
#include "execution_profiles/execution_profile_resolution.hpp"

namespace plax {

/// One row of `project_environment_roots`.
struct ProjectEnvironmentRoot {
  int64_t id = 0;
  int64_t project_id = 0;
  std::string env_key;
  std::string root_kind;
  /// An absolute Linux path or a WSL network path inside the distribution.
  std::string target_root;
  /// When present, the root applies only to a project whose folder is this host path.
  std::optional<std::string> host_visible_root;
  std::string source;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const ProjectEnvironmentRoot&, const ProjectEnvironmentRoot&) = default;
};

/// The result of `load_project_execution_profile`; `profile` is never "not found".
struct ProjectProfileResolution {
  ExecutionProfileLookup profile;
  std::string project_path;
  ProjectExecutionProfile selection;
  int64_t project_id = 0;
};

/// Where a process of the project starts.
struct HostPath {
  std::string path;
  friend bool operator==(const HostPath&, const HostPath&) = default;
};
struct WslPath {
  std::string path;
  friend bool operator==(const WslPath&, const WslPath&) = default;
};
using ProjectExecutionLocation = std::variant<HostPath, WslPath>;

/// Reads the project, chooses its profile and looks the profile up.
std::expected<ProjectProfileResolution, ExecutionProfileError> load_project_execution_profile(
    ProcessDatabase& database, int64_t project_id);

/// The folder a process of the project starts in under `profile`.
std::expected<ProjectExecutionLocation, ExecutionProfileError> resolve_project_execution_context(
    ProcessDatabase& database, int64_t project_id, const ExecutionProfile& profile,
    std::string_view project_path);

/// The project's root for an environment key (trimmed), or nothing.
DbResult<std::optional<ProjectEnvironmentRoot>> get_project_environment_root(
    ProcessDatabase& database, int64_t project_id, std::string_view env_key);

/// The root statement on a connection the caller holds; a missing row is the
/// error with code SQLITE_DONE.
sqlite::Result<ProjectEnvironmentRoot> query_project_environment_root(
    sqlite::Connection& connection, int64_t project_id, std::string_view env_key);

/// Maps one row of the root statement (its column order).
sqlite::Result<ProjectEnvironmentRoot> read_project_environment_root_row(
    const sqlite::Statement& row);

}  // namespace plax
