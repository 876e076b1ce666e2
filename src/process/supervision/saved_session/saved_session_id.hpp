#pragma once

// Saving an agent's session id on its process row once, while the row still describes the
// launch that learned it, so that a later resume starts the right session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"
#include "process/supervision/launch_rows/agent_runtime_identity.hpp"

namespace plax {

enum class SessionSaveOutcome : uint8_t {
  AlreadySaved = 0,
  Stored = 1,
  NotStored = 2,
};

/// The row's `last_session_id`; nothing when NULL or when there is no such row.
DbResult<std::optional<std::string>> read_saved_session_id(sqlite::Connection& connection,
                                                           int64_t process_id);

/// Inside one immediate transaction: `NotStored` when the process is gone, its identity is no
/// longer `expected`, another id is saved, or (without `write_if_missing`) none is;
/// `AlreadySaved` when this id is; else writes it where none is saved yet.
DbResult<SessionSaveOutcome> save_session_id_if_missing(ProcessDatabase& database,
                                                        int64_t process_id,
                                                        std::string_view session_id,
                                                        const AgentRuntimeIdentity& expected,
                                                        bool write_if_missing);

}  // namespace plax
