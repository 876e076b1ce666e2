#pragma once

// Tables behind one mutex with a change counter, the shape of every coordinator of the
// process manager. The mutex carries no poison: a coordinator's tables stay the best record
// of who holds what even after a holder failed half-way.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "common/change_counter.hpp"

namespace plax {

template <typename Tables>
class CoordinatedTables {
 public:
  /// The tables with the mutex held.
  class Locked {
   public:
    Tables* operator->() { return tables_; }
    Tables& operator*() { return *tables_; }
    /// Lets go of the mutex, sleeps until the change counter moves past the value it had
    /// when this was called, and takes the mutex again.
    void wait_for_change() {
      const uint32_t seen = owner_->changes_.read();
      lock_.unlock();
      owner_->changes_.wait_for_change(seen);
      lock_.lock();
    }
    /// The same with a deadline; true when the counter moved, false on the time-out.
    bool wait_for_change_until(std::chrono::steady_clock::time_point deadline) {
      const uint32_t seen = owner_->changes_.read();
      lock_.unlock();
      const bool changed = owner_->changes_.wait_until(seen, deadline);
      lock_.lock();
      return changed;
    }
    void unlock() { lock_.unlock(); }
    void relock() { lock_.lock(); }

   private:
    friend class CoordinatedTables;
    explicit Locked(CoordinatedTables& owner)
        : owner_(&owner), lock_(owner.mutex_), tables_(&owner.tables_) {}
    Locked(CoordinatedTables& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), tables_(&owner.tables_) {}
    CoordinatedTables* owner_;
    std::unique_lock<std::mutex> lock_;
    Tables* tables_;
  };

  Locked lock() { return Locked(*this); }
  /// The tables when the mutex is free at this moment; nothing when it is busy.
  std::optional<Locked> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Locked(*this, std::move(lock));
  }
  /// Wakes every waiter after a change to the tables.
  void signal_change() { changes_.signal_all(); }
  uint32_t change_count() const { return changes_.read(); }

 private:
  std::mutex mutex_;
  Tables tables_;
  ChangeCounter changes_;
};

}  // namespace plax
