#pragma once

// The process manager's registry of live instances by process id. Lookups hold the
// registry lock only to copy one shared handle; an instance lock is taken only after the
// registry lock is released.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/poison_mutex.hpp"
#include "error.hpp"
#include "process/instance/launch_rollback/unactivated_launch_rollback.hpp"
#include "process/instance/process_instance.hpp"

namespace plax {

/// What `remove_registry_instance_if_current` did.
enum class RegistryRemoval {
  Removed,
  /// The id is absent or maps to another instance (a restart replaced it).
  NotCurrent,
  /// The registry lock is held elsewhere or poisoned; the caller may retry.
  Busy,
};

class ProcessRegistry final : public UnactivatedInstanceRegistry {
 public:
  /// Registers `instance` under its process id, replacing an earlier instance.
  void insert(ProcessInstanceHandle instance);
  void remove(int64_t process_id);
  /// The instance of `process_id`: "Lock poisoned", or "Process not found: {id}".
  std::expected<ProcessInstanceHandle, AppError> get_process(int64_t process_id);
  /// The instance of `process_id`; nothing when absent or when the registry lock is
  /// poisoned.
  std::optional<ProcessInstanceHandle> get_process_instance(int64_t process_id);
  /// The run epoch of the writer input would go to now (the running session's, else the
  /// one kept from the last run): lookup errors, "Process lock poisoned", or "Failed to
  /// write to PTY: No PTY available". Input delivery compares it with the epoch it started
  /// with to notice a replaced writer.
  std::expected<uint64_t, AppError> pty_writer_run_epoch(int64_t process_id);
  /// Removes the entry of `process_id` only while it is `instance` itself; never waits for
  /// the registry lock.
  RegistryRemoval remove_registry_instance_if_current(int64_t process_id,
                                                      const ProcessInstanceHandle& instance);
  /// The instance of `process_id` when the registry lock is free and not poisoned at this
  /// moment: nothing inside when the id is absent.
  std::expected<std::optional<ProcessInstanceHandle>, TryLockFailure> try_find(int64_t process_id);
  /// Runs `while_current` under the registry lock when the lock is free at this moment and
  /// `process_id` still maps to `instance`; false otherwise.
  bool run_if_current(int64_t process_id, const ProcessInstanceHandle& instance,
                      const std::function<void()>& while_current);
  /// The registered instances by process id when the registry lock is free (and not
  /// poisoned) at this moment; nothing otherwise.
  std::optional<std::vector<std::pair<int64_t, ProcessInstanceHandle>>> try_list();
  /// Every registered instance, taking the registry lock only if it is free at this moment;
  /// says whether it was busy or poisoned otherwise.
  std::expected<std::vector<std::pair<int64_t, ProcessInstanceHandle>>, TryLockFailure>
  try_snapshot();
  /// Every registered instance, waiting for the registry lock; a poisoned lock is an error.
  std::expected<std::vector<std::pair<int64_t, ProcessInstanceHandle>>, LockPoisoned> snapshot();

  /// Runs `step` under the registry lock when the slot of `process_id` holds `expected` (the
  /// very instance), or is vacant when `expected` is null; waits for the lock. False, and
  /// `step` not run, when the slot differs or the lock is poisoned.
  bool with_slot(int64_t process_id, const ProcessInstanceHandle* expected,
                 const std::function<void()>& step);
  /// Puts `replacement` into the slot of `process_id` when the slot is as `with_slot`
  /// requires; false otherwise (the registry unchanged).
  bool replace_slot(int64_t process_id, const ProcessInstanceHandle* expected,
                    ProcessInstanceHandle replacement);

  // The rollback of an unactivated launch: both wait for the registry lock; a poisoned
  // lock counts as "not this instance".
  bool with_current_entry(int64_t process_id, const ProcessInstanceHandle& instance,
                          const std::function<void()>& step) override;
  bool remove_if_current(int64_t process_id, const ProcessInstanceHandle& instance) override;

 private:
  PoisonMutex<std::unordered_map<int64_t, ProcessInstanceHandle>> instances_;
};

}  // namespace plax
