#pragma once

// Which execution profile applies to a project, and what a profile id stands for
// on this machine right now.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/process_database.hpp"
#include "db/project_rows.hpp"
#include "execution_profiles/execution_profile.hpp"
#include "execution_profiles/execution_profile_catalogue.hpp"
#include "execution_profiles/execution_profile_error.hpp"

namespace plax {

/// How a project's profile is chosen; stored in `execution_profile_source`.
enum class ProjectExecutionProfileSource { Inherit, Auto, Manual };

std::string_view to_text(ProjectExecutionProfileSource source);

/// The profile that applies to a project and how it was reached.
struct ProjectExecutionProfile {
  /// The stored explicit id, trimmed; absent when null or blank.
  std::optional<std::string> profileId;
  ProjectExecutionProfileSource source = ProjectExecutionProfileSource::Inherit;
  std::string resolvedProfileId;
  ProjectExecutionProfileSource resolvedSource = ProjectExecutionProfileSource::Inherit;

  friend bool operator==(const ProjectExecutionProfile&, const ProjectExecutionProfile&) = default;
};

nlohmann::ordered_json to_json(const ProjectExecutionProfile& profile);

/// What `lookup_execution_profile` found for an id.
struct ExecutionProfileLookup {
  enum class Kind {
    /// A profile of the catalogue.
    Catalogue,
    /// A profile made up for a WSL id whose distribution is not available.
    WslFallback,
    /// A built-in Windows shell that is not on this machine.
    MissingBuiltin,
    NotFound,
  };
  Kind kind = Kind::NotFound;
  /// The profile of `Catalogue` and `WslFallback`.
  std::optional<ExecutionProfile> profile;
  /// The id and shell family of `MissingBuiltin`.
  std::string missing_id;
  ExecutionShellKind missing_shell_kind = ExecutionShellKind::Custom;
};

/// Reads one setting; nothing when absent or unreadable.
using SettingReader = std::function<std::optional<std::string>(std::string_view key)>;

/// Chooses the profile id of a project from its stored columns and the user's defaults.
ProjectExecutionProfile resolve_execution_profile_selection(
    std::string_view project_path, const std::optional<std::string>& execution_profile_id,
    std::string_view execution_profile_source, const SettingReader& read_setting);

/// The same for a stored project, reading the defaults from the settings table
/// (a setting that cannot be read counts as absent).
ProjectExecutionProfile resolve_project_execution_profile(ProcessDatabase& database,
                                                          const StoredProject& project);

/// What `id` (trimmed) stands for with the given settings and probes.
ExecutionProfileLookup lookup_execution_profile_with(const TerminalShellSettings& settings,
                                                     std::string_view id,
                                                     const CatalogueProbes& probes);

/// What `id` stands for on this machine; fails only when the shell settings cannot
/// be loaded (`ProfilesRead`).
std::expected<ExecutionProfileLookup, ExecutionProfileError> lookup_execution_profile(
    ProcessDatabase& database, std::string_view id);

}  // namespace plax
