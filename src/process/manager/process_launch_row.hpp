#pragma once

// Reading a process's stored definition for a launch. Listings and lookups read the two
// JSON columns leniently (a damaged column reads as empty); a launch must not: a process
// whose stored environment cannot be read would otherwise start without the variables it
// was configured with, so the launch is refused and names the process.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "db/process_database.hpp"
#include "db/process_rows.hpp"
#include "error.hpp"
#include "process/instance/process_instance.hpp"

namespace plax {

/// Whether a stored `env` column reads as an environment: NULL, blank text, or a JSON
/// object whose values are all strings.
bool stored_environment_is_readable(const std::optional<std::string>& column);

/// The row of `process_id` for a launch: "Process not found: {id}" when there is none, the
/// database error text, or a refusal naming the process when its stored `env` column is
/// not a JSON object of strings.
std::expected<ProcessRow, AppError> read_process_for_launch(ProcessDatabase& database,
                                                            int64_t process_id);

/// The launch configuration of a stored process.
ProcessLaunchConfig launch_config_from_row(const ProcessRow& row, std::string project_name);

}  // namespace plax
