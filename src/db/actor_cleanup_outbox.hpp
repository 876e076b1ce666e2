#pragma once

// The deferred clean-up of actors whose processes were deleted: one outbox row per actor
// (with a generation that every new request raises) and the processes whose end the
// clean-up waits for. The drain that releases the actors lives with the channels store.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"

namespace plax {

/// One pending actor clean-up.
struct DeletionBlocker {
  std::string actor_id;
  int64_t generation = 0;
  /// Ascending.
  std::vector<int64_t> blocking_process_ids;
  friend bool operator==(const DeletionBlocker&, const DeletionBlocker&) = default;
};

/// Every pending actor clean-up in ascending actor id, each with its blockers.
DbResult<std::vector<DeletionBlocker>> load_deletion_blockers(sqlite::Connection& connection);
DbResult<std::vector<DeletionBlocker>> load_deletion_blockers(ProcessDatabase& database);

/// Queues (or raises the generation of) an actor's clean-up with its blockers, inside the
/// caller's transaction.
DbResult<void> enqueue_actor_cleanup(sqlite::Connection& connection, std::string_view actor_id,
                                     std::span<const int64_t> blocking_process_ids);

}  // namespace plax
