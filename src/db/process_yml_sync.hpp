#pragma once

// The row side of a project's `plax.yml`: command rows that mirror the file's entries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"
#include "project_config/plax_config.hpp"

namespace plax {

/// The `restart_when_changed` text stored for an entry: a compact JSON array in list
/// order, "[]" when empty or not writable.
std::string stored_restart_patterns_json(const ProcessConfig& config);
/// The `env` text stored for an entry: a compact JSON object, "{}" when empty or not
/// writable.
std::string stored_env_json(const ProcessConfig& config);

/// Stores one entry of the file as the project's command row of that name (updating
/// it, or inserting one at the end of the project) in one immediate transaction;
/// returns the row id. With `trusted` the entry is also recorded as a trusted variant.
DbResult<int64_t> save_process_config(ProcessDatabase& database, int64_t project_id,
                                      std::string_view name, const ProcessConfig& config,
                                      bool in_yml, bool trusted);

/// The project's command of this name (the lowest id); absent when there is none.
DbResult<std::optional<int64_t>> find_command_row_id(sqlite::Connection& connection,
                                                     int64_t project_id, std::string_view name);

/// Updates the command row `existing_process_id`, or inserts a new command row when
/// none is given; returns the id. Runs inside the caller's transaction.
DbResult<int64_t> upsert_process_row(sqlite::Connection& connection,
                                     std::optional<int64_t> existing_process_id, int64_t project_id,
                                     std::string_view name, const ProcessConfig& config,
                                     std::string_view restart_patterns_json,
                                     std::string_view env_json, bool in_yml, bool trusted);

/// Clears `in_yml` on every row of the project with this name; true when any changed.
DbResult<bool> mark_process_not_in_yml(ProcessDatabase& database, int64_t project_id,
                                       std::string_view name);

}  // namespace plax
