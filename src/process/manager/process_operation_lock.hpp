#pragma once

// The per-process operation lock: start, restart, stop, kill and programmatic input take
// it before they look a process up. One thread may take it several times; another thread
// waits, without a time-out, until the depth is back to zero. Only the thread that took a
// level releases it: the guard can be neither copied nor moved, so it stays in the scope
// (and on the thread) that acquired it. Never hold one across a `co_await`.

#include <cstdint>
#include <optional>
#include <thread>

#include "process/manager/process_lifecycle_coordinator.hpp"

namespace plax {

/// One level of a process's operation lock; dropping it releases that level.
class ProcessOperationGuard {
 public:
  ProcessOperationGuard(const ProcessOperationGuard&) = delete;
  ProcessOperationGuard& operator=(const ProcessOperationGuard&) = delete;
  ProcessOperationGuard(ProcessOperationGuard&&) = delete;
  ProcessOperationGuard& operator=(ProcessOperationGuard&&) = delete;
  ~ProcessOperationGuard();

  int64_t process_id() const { return process_id_; }
  /// Set once a preempting kill asked the holder to give up waiting for a stop.
  bool interrupted() const { return interrupt_->load(); }
  const OperationInterruptToken& interrupt_token() const { return interrupt_; }

 private:
  friend ProcessOperationGuard acquire_process_operation_lock(const LifecycleCoordinatorHandle&,
                                                              int64_t, bool);
  ProcessOperationGuard(LifecycleCoordinatorHandle coordinator, std::thread::id owner,
                        OperationInterruptToken interrupt, int64_t process_id)
      : coordinator_(std::move(coordinator)),
        owner_(owner),
        interrupt_(std::move(interrupt)),
        process_id_(process_id) {}

  LifecycleCoordinatorHandle coordinator_;
  std::thread::id owner_;
  OperationInterruptToken interrupt_;
  int64_t process_id_;
};

/// One attempt, with the coordinator's mutex held: takes a level for `thread` and returns
/// the holder's interrupt token, or nothing while another thread holds the lock.
std::optional<OperationInterruptToken> enter_process_operation(LifecycleTables& tables,
                                                               int64_t process_id,
                                                               std::thread::id thread);

/// Blocks until the calling thread holds the operation lock of `process_id`. `preempt` is
/// set only by a kill asked for through the manager: while it waits, it interrupts the
/// holder unless the process is closing.
ProcessOperationGuard acquire_process_operation_lock(const LifecycleCoordinatorHandle& coordinator,
                                                     int64_t process_id, bool preempt);

/// Releases one level held by `owner`; a caller that is not the recorded owner changes
/// nothing. Every waiter is woken either way.
void release_process_operation_lock(ProcessLifecycleCoordinator& coordinator, int64_t process_id,
                                    std::thread::id owner);

}  // namespace plax
