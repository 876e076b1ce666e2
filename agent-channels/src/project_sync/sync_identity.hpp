#pragma once

// The project-sync bookkeeping of local writes: a fresh sync identity for a new row, the
// deletion tombstones of rows that the sync service already knows, and a new identity for
// an entity that moves to another project. All run inside the caller's open transaction.

#include <cstdint>

#include "common/sqlite.hpp"
#include "database/agent_channels_error.hpp"
#include "project_sync/sync_entity_kind.hpp"

namespace plax::agent_channels {

/// Sets the row's `sync_id` to a fresh random version-4 UUID.
AgentResult<void> assign_sync_id(sqlite::Connection& connection, SyncEntityKind kind, int64_t id);

/// Records the deletion of a row the sync service has seen (a revision, or a pending create
/// in the outbox); writes nothing for a row it has never seen or a missing row.
AgentResult<void> capture_sync_tombstone(sqlite::Connection& connection, int64_t project_id,
                                         SyncEntityKind kind, int64_t id);

/// The tombstones of a todo's comments (ascending id), then of the todo itself.
AgentResult<void> capture_comment_tombstones(sqlite::Connection& connection, int64_t project_id,
                                             int64_t todo_id);

/// Tombstones the entity (and a todo's comments) under the old identity, then gives them
/// fresh identities with reset generations.
AgentResult<void> rekey_sync_identity(sqlite::Connection& connection, int64_t project_id,
                                      SyncEntityKind kind, int64_t id);

}  // namespace plax::agent_channels
