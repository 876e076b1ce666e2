#pragma once

// Tables behind one mutex with a change counter, the shape of every coordinator of the
// process manager. The mutex carries no poison: a coordinator's tables stay the best record
// of who holds what even after a holder failed half-way.

#include <cstdint>
#include <mutex>

#include "process/manager/change_counter.hpp"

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
    void unlock() { lock_.unlock(); }
    void relock() { lock_.lock(); }

   private:
    friend class CoordinatedTables;
    explicit Locked(CoordinatedTables& owner)
        : owner_(&owner), lock_(owner.mutex_), tables_(&owner.tables_) {}
    CoordinatedTables* owner_;
    std::unique_lock<std::mutex> lock_;
    Tables* tables_;
  };

  Locked lock() { return Locked(*this); }
  /// Wakes every waiter after a change to the tables.
  void signal_change() { changes_.signal_all(); }
  uint32_t change_count() const { return changes_.read(); }

 private:
  std::mutex mutex_;
  Tables tables_;
  ChangeCounter changes_;
};

}  // namespace plax
