#pragma once

// The durable record that an actor's leases and timers must be cleaned up once the
// processes blocking it are gone. Each new record of an actor raises its generation, so
// a drain of an older generation never deletes a newer record.

#include <cstdint>
#include <span>
#include <string_view>

#include "common/sqlite.hpp"
#include "db/process_database_error.hpp"

namespace plax {

/// Records the clean-up of `actor_id` blocked by `blocking_process_ids`, on a connection
/// inside the caller's transaction.
DbResult<void> enqueue_actor_cleanup(sqlite::Connection& connection, std::string_view actor_id,
                                     std::span<const int64_t> blocking_process_ids);

}  // namespace plax
