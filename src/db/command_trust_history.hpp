#pragma once

// The command variants the user trusted, per project, so that a definition that comes
// back (a re-read project file, a renamed process) is recognised as trusted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"
#include "project_config/plax_config.hpp"

namespace plax {

/// The stored working-directory text of a variant: the directory, or empty when none.
std::string canonical_working_dir(const ProcessConfig& config);
/// The patterns sorted byte-wise (duplicates kept) as a compact JSON array.
std::string canonical_restart_patterns(const ProcessConfig& config);
/// The environment sorted by name as a compact JSON object.
std::string canonical_env(const ProcessConfig& config);

/// Inserts the definition's variant, or refreshes its process name and last-trusted time.
DbResult<void> record_command_trust_history(sqlite::Connection& connection, int64_t project_id,
                                            std::string_view process_name,
                                            const ProcessConfig& config);

/// Moves every variant recorded under `old_name` in the project to `new_name`; when a
/// definition is given it is then recorded under the new name. Equal names change nothing.
DbResult<void> rename_command_trust_history(sqlite::Connection& connection, int64_t project_id,
                                            std::string_view old_name, std::string_view new_name,
                                            const std::optional<ProcessConfig>& trusted_config);

/// Trusts every command of the project and refreshes the history of each; returns how
/// many rows were not trusted before. Runs inside the caller's transaction.
DbResult<int64_t> set_project_commands_trusted(sqlite::Connection& connection, int64_t project_id);

/// True when a history row of the project holds the same variant (patterns compared
/// sorted, environments as unordered maps).
DbResult<bool> is_command_variant_trusted(sqlite::Connection& connection, int64_t project_id,
                                          const ProcessConfig& config);
DbResult<bool> is_command_variant_trusted(ProcessDatabase& database, int64_t project_id,
                                          const ProcessConfig& config);

/// The project's `auto_trust_changes` switch; a missing project is an error.
DbResult<bool> get_project_auto_trust_changes(ProcessDatabase& database, int64_t project_id);

}  // namespace plax
