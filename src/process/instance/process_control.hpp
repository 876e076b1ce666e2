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

/// The instance lock around the control fields. Unlike a plain PoisonMutex, a poisoned
/// lock can still be taken: readers of the control fields decide what poison means.
class ProcessControlLock : public PoisonMutex<ProcessControlFields> {
 public:
  Guard lock() { return lock_ignoring_poison(); }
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
