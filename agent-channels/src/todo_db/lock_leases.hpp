#pragma once

// Named, expiring locks per project, and the expiry sweep every coordination write runs first.

#include <cstdint>
#include <optional>
#include <string>

#include "database/agent_channels_store.hpp"

namespace plax::agent_channels {

struct LockLease {
  int64_t project_id = 0;
  std::string lock_key;
  std::string owner_actor_id;
  std::string acquired_at;
  std::string expires_at;
  friend bool operator==(const LockLease&, const LockLease&) = default;
};

struct LockAcquireRequest {
  std::string actor_id;
  int64_t project_id = 0;
  std::string lock_key;
  int64_t lease_seconds = 0;
};

struct LockAcquireOutcome {
  std::optional<LockLease> lease;
  bool acquired = false;
};

/// Deletes expired shared values and stale leases of every project, on the held connection.
AgentResult<void> expire_coordination_rows(sqlite::Connection& connection);

/// Columns 0 to 4 of a lease row.
sqlite::Result<LockLease> lock_lease_from_row(const sqlite::Statement& row);

/// The lease of this project and key, without an expiry filter.
AgentResult<std::optional<LockLease>> lock_lease_by_key(sqlite::Connection& connection,
                                                        int64_t project_id,
                                                        std::string_view lock_key);

/// Takes a free key or renews the caller's own lease; another actor's live lease is
/// returned unchanged with `acquired` false.
AgentResult<LockAcquireOutcome> lock_acquire(AgentChannelsStore& store,
                                             const LockAcquireRequest& request);

}  // namespace plax::agent_channels
