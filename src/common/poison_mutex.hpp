#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

namespace plax {

/// Reported when a lock is taken after a holder unwound while holding it.
struct LockPoisoned {
  friend bool operator==(const LockPoisoned&, const LockPoisoned&) = default;
};

/// A mutex around a value that remembers when a holder left abnormally.
///
/// A holder that unwinds through an exception (or calls `poison()`) marks the
/// mutex poisoned for good; every later `lock()` reports `LockPoisoned` so that
/// callers turn a half-finished update into an error instead of trusting it.
template <typename T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          uncaught_at_lock_(other.uncaught_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > uncaught_at_lock_) {
        owner_->poisoned_ = true;
      }
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

    /// Marks the mutex poisoned: the guarded value is no longer trustworthy.
    void poison() { owner_->poisoned_ = true; }
    /// Whether the mutex was poisoned when it was taken or since.
    bool poisoned() const { return owner_->poisoned_; }

   private:
    friend class PoisonMutex;
    Guard(PoisonMutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), uncaught_at_lock_(std::uncaught_exceptions()) {}

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_at_lock_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  std::expected<Guard, LockPoisoned> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) return std::unexpected(LockPoisoned{});
    return Guard(this, std::move(lock));
  }

  /// Takes the lock even when poisoned, for holders that must act on the value as it stands
  /// (a stop or kill must still reach a child after another holder failed half-way).
  Guard lock_ignoring_poison() { return Guard(this, std::unique_lock<std::mutex>(mutex_)); }

  /// The lock when it is free at once and not poisoned; never waits.
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || poisoned_) return std::nullopt;
    return Guard(this, std::move(lock));
  }

  bool is_poisoned() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace plax
