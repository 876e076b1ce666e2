#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/poison_mutex.hpp"

namespace plax {

/// The child-process handle of a pseudo-console connection (the pseudo-console layer's type).
class PseudoConsoleChildHandle {
 public:
  virtual ~PseudoConsoleChildHandle() = default;
};

/// The input writer of a pseudo-console connection (the pseudo-console layer's type).
class PseudoConsoleInputWriter {
 public:
  virtual ~PseudoConsoleInputWriter() = default;
};

/// A handle through which the process manager stops or kills a process tree.
class ProcessControlHandle {
 public:
  virtual ~ProcessControlHandle() = default;
};

/// The spawned child of a process's pseudo-console connection.
struct PseudoConsoleChild {
  /// Absent when the connection holds no child handle.
  std::shared_ptr<PseudoConsoleChildHandle> child;
  std::shared_ptr<PseudoConsoleInputWriter> writer;
};

/// The fields of a process instance that control its child.
struct ProcessControlFields {
  std::shared_ptr<ProcessControlHandle> primary_control;
  std::shared_ptr<ProcessControlHandle> fallback_control;
  std::optional<PseudoConsoleChild> child_slot;
  std::optional<std::uint64_t> child_pid;
};

/// The instance lock around the control fields.
///
/// Unlike PoisonMutex, a poisoned lock can still be taken: a stop or kill must reach the
/// child even after another holder failed half-way, so readers decide what poison means.
class ProcessControlLock {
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
    ProcessControlFields& operator*() { return owner_->fields_; }
    ProcessControlFields* operator->() { return &owner_->fields_; }
    /// Whether the lock was poisoned when it was taken or since.
    bool poisoned() const { return owner_->poisoned_; }
    void poison() { owner_->poisoned_ = true; }

   private:
    friend class ProcessControlLock;
    Guard(ProcessControlLock* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), uncaught_at_lock_(std::uncaught_exceptions()) {}
    ProcessControlLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_at_lock_;
  };

  /// Takes the lock, poisoned or not.
  Guard lock() { return Guard(this, std::unique_lock<std::mutex>(mutex_)); }
  bool is_poisoned() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  ProcessControlFields fields_;
};

/// New references to the handles that control a process's child, taken under the
/// instance lock so that the caller can stop, kill or write without holding it.
struct ChildHandleSnapshot {
  /// The instance holds a spawned child and knows its process id.
  bool present = false;
  std::shared_ptr<PseudoConsoleChildHandle> child;
  std::shared_ptr<PseudoConsoleInputWriter> writer;
  std::uint64_t pid = 0;
  /// The primary control handle, else the fallback one; given whether or not present.
  std::shared_ptr<ProcessControlHandle> control;
};

/// Snapshots the child handles; a poisoned lock is read as it stands.
ChildHandleSnapshot snapshot_child_handles(ProcessControlLock& instance);

/// Objects flagged by the process manager, keyed by identity; a non-zero value flags.
using FlagRegistry = PoisonMutex<std::unordered_map<const void*, std::uintptr_t>>;

/// Whether `key` is flagged, asked only when candidate and key are the same object.
/// A poisoned registry answers false.
bool is_registry_key_flagged(FlagRegistry& registry, const void* candidate, const void* key);

}  // namespace plax
