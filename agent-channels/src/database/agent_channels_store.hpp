#pragma once

// The one guarded connection to agent-channels.db and the two frames every operation on it
// runs in. The store mutex is held for one statement or one transaction; a connection left
// inside a transaction that nothing could resolve is closed and taken out for good.

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/poison_mutex.hpp"
#include "common/sqlite.hpp"
#include "database/agent_channels_error.hpp"
#include "database/todo_write_diagnostics.hpp"
#include "db/lock_order_fence.hpp"

namespace plax::agent_channels {

/// The store's connection while it is usable; empty once quarantined, with no way back.
class AgentConnectionGuard {
 public:
  AgentConnectionGuard() = default;
  explicit AgentConnectionGuard(sqlite::Connection connection)
      : connection_(std::move(connection)) {}

  bool quarantined() const { return !connection_.has_value(); }
  /// The connection; only valid while not quarantined.
  sqlite::Connection& connection() { return *connection_; }

 private:
  friend bool quarantine_unresolved_connection(AgentConnectionGuard& guard);
  std::optional<sqlite::Connection> connection_;
};

class AgentChannelsStore {
 public:
  explicit AgentChannelsStore(sqlite::Connection connection)
      : guard_(AgentConnectionGuard(std::move(connection))) {}
  AgentChannelsStore(const AgentChannelsStore&) = delete;
  AgentChannelsStore& operator=(const AgentChannelsStore&) = delete;

  /// The mutex around the guard; its poisoned state is ignored by every locker.
  PoisonMutex<AgentConnectionGuard>& guarded() { return guard_; }

 private:
  PoisonMutex<AgentConnectionGuard> guard_;
};

/// The store mutex held by this thread, with the thread's fence on the store taken, so a
/// nested store call on the same thread fails instead of deadlocking.
class HeldAgentConnection {
 public:
  HeldAgentConnection(LockFenceSection fence, PoisonMutex<AgentConnectionGuard>::Guard guard)
      : fence_(std::move(fence)), guard_(std::move(guard)) {}

  AgentConnectionGuard& guard() { return *guard_; }
  /// The connection; the guard is known to be available when this object is handed out.
  sqlite::Connection& connection() { return guard_->connection(); }

 private:
  // Declared first so the fence is lifted only after the mutex is released.
  LockFenceSection fence_;
  PoisonMutex<AgentConnectionGuard>::Guard guard_;
};

/// Locks the store. Fails with ConnectionQuarantined (the mutex released at once) or, for a
/// thread that already holds the store, with Internal.
AgentResult<HeldAgentConnection> lock_agent_connection(AgentChannelsStore& store);

/// Closes and takes out a connection that is still inside a transaction; true when it just
/// did. Nothing happens for a quarantined guard or a connection in autocommit mode.
bool quarantine_unresolved_connection(AgentConnectionGuard& guard);

/// Executes `sql` on the connection, converting a failure.
AgentResult<void> agent_exec(sqlite::Connection& connection, std::string_view sql);

/// Rolls back when the connection is still inside a transaction; a failure is dropped.
void roll_back_if_open(sqlite::Connection& connection);

/// The frame of every read and single-statement write: the body runs under the store lock
/// in autocommit mode. A body that leaves a transaction open quarantines the connection.
template <typename F>
auto with_agent_connection(AgentChannelsStore& store, F&& body)
    -> std::invoke_result_t<F, sqlite::Connection&> {
  using R = std::invoke_result_t<F, sqlite::Connection&>;
  auto held = lock_agent_connection(store);
  if (!held) return std::unexpected(held.error());
  std::optional<R> result;
  std::exception_ptr panic;
  try {
    result.emplace(body(held->connection()));
  } catch (...) {
    panic = std::current_exception();
  }
  const bool quarantined = quarantine_unresolved_connection(held->guard());
  held = std::unexpected(AgentChannelsError::connection_quarantined());  // releases the lock
  if (panic) std::rethrow_exception(panic);
  if (quarantined) return std::unexpected(AgentChannelsError::connection_quarantined());
  return std::move(*result);
}

/// The frame of every multi-statement write: BEGIN IMMEDIATE, the body, then COMMIT on
/// success or ROLLBACK on error; a transaction that survives both quarantines the connection.
template <typename F>
auto with_agent_write_transaction(AgentChannelsStore& store, F&& body)
    -> std::invoke_result_t<F, sqlite::Connection&> {
  using R = std::invoke_result_t<F, sqlite::Connection&>;
  using Clock = std::chrono::steady_clock;
  const auto wait_start = Clock::now();
  auto held = lock_agent_connection(store);
  if (!held) return std::unexpected(held.error());
  const auto hold_start = Clock::now();
  if (auto* record = active_todo_write_diagnostics()) record->mutex_wait += hold_start - wait_start;

  std::optional<R> result;
  std::exception_ptr panic;
  sqlite::Connection& connection = held->connection();
  try {
    if (auto begun = agent_exec(connection, "BEGIN IMMEDIATE"); !begun) {
      result.emplace(std::unexpected(begun.error()));
    } else {
      try {
        R outcome = body(connection);
        if (!outcome) {
          roll_back_if_open(connection);
          result.emplace(std::move(outcome));
        } else {
          auto committed = agent_exec(connection, "COMMIT");
          roll_back_if_open(connection);
          if (committed) {
            result.emplace(std::move(outcome));
          } else {
            result.emplace(std::unexpected(committed.error()));
          }
        }
      } catch (...) {
        roll_back_if_open(connection);
        throw;
      }
    }
  } catch (...) {
    panic = std::current_exception();
  }
  const bool quarantined = quarantine_unresolved_connection(held->guard());
  if (auto* record = active_todo_write_diagnostics())
    record->mutex_hold += Clock::now() - hold_start;
  held = std::unexpected(AgentChannelsError::connection_quarantined());  // releases the lock
  if (panic) std::rethrow_exception(panic);
  if (quarantined) return std::unexpected(AgentChannelsError::connection_quarantined());
  return std::move(*result);
}

}  // namespace plax::agent_channels
