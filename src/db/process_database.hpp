#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "common/sqlite.hpp"
#include "db/durable_setting.hpp"
#include "db/lock_order_fence.hpp"
#include "db/process_database_error.hpp"

namespace plax {

/// Told about every committed change of a durable setting group.
using DurableSettingListener = std::function<void(DurableSetting)>;

/// The one shared handle of the main database: a single connection behind a
/// non-reentrant mutex, with a per-thread lock-order fence, a quarantine for
/// connections given back inside a transaction, and poisoning when a holder
/// unwinds abnormally.
class ProcessDatabase {
 public:
  /// Holds the handle; giving it back (destruction) runs the release steps.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();

    /// The installed connection, or nullptr when the slot is empty.
    sqlite::Connection* connection() {
      return owner_->connection_ ? &*owner_->connection_ : nullptr;
    }
    /// The installed connection, or `NotInitialized`.
    DbResult<sqlite::Connection*> connection_or_error();

    /// Puts a new connection into the slot (closing any old one) and clears the quarantine.
    void install(sqlite::Connection connection);

    /// For operations that check the transaction state themselves before giving the
    /// handle back: when a transaction is still open the connection is quarantined
    /// and `ConnectionQuarantined` is returned.
    DbResult<void> quarantine_if_in_transaction();

    /// Marks the handle poisoned: the connection's state can no longer be trusted.
    void poison() { owner_->poisoned_ = true; }

    ProcessDatabase& handle() { return *owner_; }

   private:
    friend class ProcessDatabase;
    Guard(ProcessDatabase* owner, std::unique_lock<std::mutex> lock, bool fenced);
    void release();

    ProcessDatabase* owner_;
    std::unique_lock<std::mutex> lock_;
    bool fenced_;
    int uncaught_at_lock_;
  };

  ProcessDatabase() = default;
  ProcessDatabase(const ProcessDatabase&) = delete;
  ProcessDatabase& operator=(const ProcessDatabase&) = delete;

  /// Acquires the handle through the lock-order fence. Errors: `LockOrderViolation`
  /// (this thread already holds or fences it), `LockPoisoned`, `ConnectionQuarantined`.
  /// The slot may still be empty; callers check with `connection_or_error()`.
  DbResult<Guard> lock();

  /// Takes the mutex directly, without the quarantine check; for the few writers that
  /// hold the handle for a whole transaction. Errors: `LockPoisoned`, `NotInitialized`
  /// (empty slot), and `LockOrderViolation` when this thread already holds or fences
  /// the handle (waiting would deadlock). While the guard lives, `lock()` on this
  /// thread is refused the same way.
  DbResult<Guard> lock_direct();

  /// The identity under which the handle takes part in the lock-order fence.
  const void* fence_identity() const { return this; }

  /// Fences the handle off on this thread for the life of the returned section.
  DbResult<LockFenceSection> fence() const { return LockFenceSection::enter(fence_identity()); }

  /// Fills the durable-setting listener slot once; false (and the listener is dropped)
  /// when the slot was filled already.
  bool set_durable_setting_listener(DurableSettingListener listener);
  /// While set, committed setting changes are not handed to the listener.
  void set_durable_setting_notifications_suppressed(bool suppressed) {
    notifications_suppressed_.store(suppressed, std::memory_order_relaxed);
  }
  bool durable_setting_notifications_suppressed() const {
    return notifications_suppressed_.load(std::memory_order_relaxed);
  }
  /// Calls the listener with `setting`, unless the slot is empty or notifications are
  /// suppressed. Must be called without holding the handle.
  void publish_durable_setting(DurableSetting setting) const;

 private:
  enum class ListenerSlot : int { Empty, Filling, Filled };

  std::mutex mutex_;
  bool poisoned_ = false;
  bool quarantined_ = false;
  std::optional<sqlite::Connection> connection_;

  // Filled at most once and then read without a lock: the state flips to Filled
  // (release) only after the listener is stored.
  std::atomic<ListenerSlot> listener_slot_{ListenerSlot::Empty};
  DurableSettingListener listener_;
  std::atomic<bool> notifications_suppressed_{false};
};

/// Acquires the handle (the free-function form used by the query layers).
inline DbResult<ProcessDatabase::Guard> lock_process_database(ProcessDatabase& database) {
  return database.lock();
}

/// Gives the handle back (the guard's release steps run as it is consumed).
inline void release_process_database(ProcessDatabase::Guard guard) { (void)guard; }

/// Locks the handle and runs `body(sqlite::Connection&)` on the installed connection.
/// `body` returns DbResult<T>; the handle is given back before this returns.
template <typename F>
auto with_process_database(ProcessDatabase& database, F&& body)
    -> std::invoke_result_t<F, sqlite::Connection&> {
  auto guard = database.lock();
  if (!guard) return std::unexpected(guard.error());
  auto connection = guard->connection_or_error();
  if (!connection) return std::unexpected(connection.error());
  return body(**connection);
}

/// Like `with_process_database`, inside a transaction of `kind` that commits when
/// `body` succeeds and rolls back (before the handle is given back) when it fails.
template <typename F>
auto with_process_database_transaction(ProcessDatabase& database, sqlite::TransactionKind kind,
                                       F&& body) -> std::invoke_result_t<F, sqlite::Connection&> {
  return with_process_database(database, [&](sqlite::Connection& connection) {
    return sqlite::with_transaction(connection, kind, body);
  });
}

}  // namespace plax
