#pragma once

// Updates of one existing process row. Each reports whether a row changed, so a
// caller tells a missing process from success without reading it again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/process_database.hpp"

namespace plax {

/// Renames the process (its display name follows) in one immediate transaction, with
/// the name rule checked and, for a command, the trust history carried over.
DbResult<bool> rename_process_row(ProcessDatabase& database, int64_t process_id,
                                  std::string_view new_name);

/// Sets the display name, or clears it (NULL) when none is given.
DbResult<bool> update_process_display_name(ProcessDatabase& database, int64_t process_id,
                                           const std::optional<std::string>& display_name);

/// Replaces the command; a saved agent session survives only an unchanged command.
DbResult<bool> update_process_command(ProcessDatabase& database, int64_t process_id,
                                      std::string_view command);

DbResult<bool> set_process_lesser_used(ProcessDatabase& database, int64_t process_id,
                                       bool lesser_used);

/// Forgets the saved agent session; also stores the launch's installation id and
/// command when they are given.
DbResult<bool> clear_saved_agent_session(ProcessDatabase& database, int64_t process_id,
                                         std::optional<int64_t> agent_tool_installation_id,
                                         const std::optional<std::string>& command);

}  // namespace plax
