#pragma once

// The launch definition of a command process, read from its `processes` row in the
// form of a `plax.yml` entry, for the command trust model.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/sqlite.hpp"
#include "project_config/plax_config.hpp"

namespace plax {

/// A command process's project, name and launch definition.
struct CommandProcessDefinition {
  int64_t project_id = 0;
  std::string name;
  ProcessConfig config;

  friend bool operator==(const CommandProcessDefinition&,
                         const CommandProcessDefinition&) = default;
};

/// The eight columns `map_command_process_row` reads, in its order.
std::string_view command_definition_columns();

/// Converts one row of `command_definition_columns()`. Damaged JSON in the pattern or
/// environment column reads as empty; any other unconvertible column fails the row.
sqlite::Result<CommandProcessDefinition> map_command_process_row(const sqlite::Statement& row);

}  // namespace plax
