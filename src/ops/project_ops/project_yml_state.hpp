#pragma once

// The `plax.yml` synchronisation state of a project row, and the one conditional update
// that stores a new display name together with a new file baseline.

#include <cstdint>
#include <optional>
#include <string>

#include "db/process_database.hpp"

namespace plax {

struct ProjectYmlState {
  std::string path;
  /// Content hash of the `plax.yml` bytes last synchronised.
  std::optional<std::string> yml_hash;
  bool yml_needs_sync = false;
};

/// `path`, `yml_hash` and `yml_needs_sync` of the project; nothing when there is no row.
DbResult<std::optional<ProjectYmlState>> load_project_yml_state(ProcessDatabase& database,
                                                                int64_t project_id);

/// What the caller read before it rewrote the file; the update matches only a row that
/// still holds all of it.
struct ProjectNameBaseline {
  int64_t project_id = 0;
  std::optional<std::string> display_name;
  ProjectYmlState state;
};

/// Sets `display_name`, `yml_hash` and `yml_needs_sync` = 0 on the row read as `read`; false
/// when no row still matches.
DbResult<bool> update_project_name_and_baseline(ProcessDatabase& database,
                                                const ProjectNameBaseline& read,
                                                const std::optional<std::string>& display_name,
                                                const std::string& yml_hash);

}  // namespace plax
