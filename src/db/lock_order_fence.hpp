#pragma once

#include "db/process_database_error.hpp"

namespace plax {

// A per-thread registry of held lock identities (the address of the lock object)
// with a hold count each. Acquiring a lock that this thread already holds, or has
// fenced off, is refused instead of deadlocking.

/// Adds one hold of `identity` on this thread; fails only when its count would overflow.
DbResult<void> register_held_database_lock(const void* identity);
/// Removes one hold of `identity` on this thread; an unknown identity is ignored.
void unregister_held_database_lock(const void* identity);
/// True when this thread holds or has fenced `identity`.
bool is_database_lock_held(const void* identity);

/// A section in which this thread may not take the lock `identity` (for example while
/// it holds a lock that must never be followed by the main database).
class LockFenceSection {
 public:
  /// Fails with `LockOrderViolation` when the thread already holds or fences `identity`.
  static DbResult<LockFenceSection> enter(const void* identity);

  LockFenceSection(LockFenceSection&& other) noexcept : identity_(other.identity_) {
    other.identity_ = nullptr;
  }
  LockFenceSection& operator=(LockFenceSection&&) = delete;
  LockFenceSection(const LockFenceSection&) = delete;
  ~LockFenceSection();

 private:
  explicit LockFenceSection(const void* identity) : identity_(identity) {}
  const void* identity_;
};

}  // namespace plax
