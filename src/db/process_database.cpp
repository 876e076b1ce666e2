#include "db/process_database.hpp"

#include <exception>
#include <utility>

namespace plax {

ProcessDatabase::Guard::Guard(ProcessDatabase* owner, std::unique_lock<std::mutex> lock,
                              bool fenced)
    : owner_(owner),
      lock_(std::move(lock)),
      fenced_(fenced),
      uncaught_at_lock_(std::uncaught_exceptions()) {}

ProcessDatabase::Guard::Guard(Guard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      lock_(std::move(other.lock_)),
      fenced_(other.fenced_),
      uncaught_at_lock_(other.uncaught_at_lock_) {}

ProcessDatabase::Guard::~Guard() { release(); }

void ProcessDatabase::Guard::release() {
  if (owner_ == nullptr) return;
  ProcessDatabase& handle = *std::exchange(owner_, nullptr);
  if (handle.connection_ && !handle.connection_->is_autocommit()) {
    // A transaction was left open: the next user must not inherit it.
    handle.quarantined_ = true;
    handle.connection_.reset();
  }
  if (std::uncaught_exceptions() > uncaught_at_lock_) handle.poisoned_ = true;
  lock_.unlock();
  if (fenced_) unregister_held_database_lock(handle.fence_identity());
}

DbResult<sqlite::Connection*> ProcessDatabase::Guard::connection_or_error() {
  if (!owner_->connection_) return std::unexpected(ProcessDatabaseError::not_initialized());
  return &*owner_->connection_;
}

void ProcessDatabase::Guard::install(sqlite::Connection connection) {
  owner_->connection_.reset();
  owner_->connection_.emplace(std::move(connection));
  owner_->quarantined_ = false;
}

DbResult<void> ProcessDatabase::Guard::quarantine_if_in_transaction() {
  if (owner_->connection_ && !owner_->connection_->is_autocommit()) {
    owner_->quarantined_ = true;
    owner_->connection_.reset();
    return std::unexpected(ProcessDatabaseError::connection_quarantined());
  }
  return {};
}

DbResult<ProcessDatabase::Guard> ProcessDatabase::lock() {
  if (is_database_lock_held(fence_identity())) {
    return std::unexpected(ProcessDatabaseError::lock_order_violation());
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (poisoned_) return std::unexpected(ProcessDatabaseError::lock_poisoned());
  if (quarantined_) return std::unexpected(ProcessDatabaseError::connection_quarantined());
  if (auto registered = register_held_database_lock(fence_identity()); !registered) {
    return std::unexpected(registered.error());
  }
  return Guard(this, std::move(lock), true);
}

DbResult<ProcessDatabase::Guard> ProcessDatabase::lock_direct() {
  if (is_database_lock_held(fence_identity())) {
    return std::unexpected(ProcessDatabaseError::lock_order_violation());
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (poisoned_) return std::unexpected(ProcessDatabaseError::lock_poisoned());
  if (!connection_) return std::unexpected(ProcessDatabaseError::not_initialized());
  // Held like any guard on this thread, so a nested acquisition inside the direct
  // transaction is refused instead of relocking the mutex.
  if (auto registered = register_held_database_lock(fence_identity()); !registered) {
    return std::unexpected(registered.error());
  }
  return Guard(this, std::move(lock), true);
}

bool ProcessDatabase::set_durable_setting_listener(DurableSettingListener listener) {
  ListenerSlot expected = ListenerSlot::Empty;
  if (!listener_slot_.compare_exchange_strong(expected, ListenerSlot::Filling,
                                              std::memory_order_acq_rel)) {
    return false;
  }
  listener_ = std::move(listener);
  listener_slot_.store(ListenerSlot::Filled, std::memory_order_release);
  return true;
}

void ProcessDatabase::publish_durable_setting(DurableSetting setting) const {
  if (durable_setting_notifications_suppressed()) return;
  if (listener_slot_.load(std::memory_order_acquire) != ListenerSlot::Filled) return;
  if (listener_) listener_(setting);
}

void DurableSetting::from_settings_key(const ProcessDatabase& database, std::string_view key) {
  if (auto setting = for_settings_key(key)) database.publish_durable_setting(*setting);
}

}  // namespace plax
