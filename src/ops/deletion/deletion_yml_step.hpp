#pragma once

// The `plax.yml` step of an ordinary process deletion: the process's entry leaves the
// project's file (when the deletion asked for it and the project still exists), and the
// intent's `yml_removed` flag and the project's content hash are committed together.

#include <cstdint>
#include <vector>

#include "db/process_database.hpp"
#include "ops/mutation_effects/mutation_effect.hpp"

namespace plax {

/// Runs the step in one immediate transaction that holds the database across the file
/// work, so the file is changed before the flag commits. Queues `project-config-changed`
/// after a rewrite.
DbResult<void> run_deletion_yml_step(ProcessDatabase& database, int64_t process_id,
                                     std::vector<MutationEffect>& effects);

}  // namespace plax
