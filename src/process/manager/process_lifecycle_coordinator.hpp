#pragma once

// The tables that order the lifecycle of every process: who holds a process's operation
// lock, which processes are closing, and the lifecycle delivery reservations and ordered
// work that exits and closes wait on.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "process/manager/coordinated_tables.hpp"

namespace plax {

/// A flag the holder of an operation lock reads; a preempting kill sets it.
using OperationInterruptToken = std::shared_ptr<std::atomic<bool>>;

/// The thread that holds one process's operation lock, and how often it took it.
struct ProcessOperationHolder {
  std::thread::id owner;
  /// At least 1 while the entry exists.
  uint64_t depth = 1;
  OperationInterruptToken interrupt;
};

struct LifecycleTables {
  std::unordered_map<int64_t, ProcessOperationHolder> operation_holders;
  /// Threads asleep waiting for a process's operation lock, for diagnostics.
  std::unordered_map<int64_t, uint64_t> operation_waiters;
  /// Processes whose stop, kill or deletion is in progress: their holders are not
  /// interrupted by a preempting kill, and they take no new delivery reservation.
  std::unordered_set<int64_t> closing;
  /// Processes fenced against new launches while their project is being deleted.
  std::unordered_set<int64_t> launch_fences;
  /// Starts in progress by process id.
  std::unordered_map<int64_t, uint64_t> active_starts;
  /// Exact lifecycle delivery reservations by process id.
  std::unordered_map<int64_t, uint64_t> delivery_reservations;
  /// Shared lifecycle delivery holds by process id.
  std::unordered_map<int64_t, uint64_t> shared_delivery_holds;
  std::unordered_set<uint64_t> ordered_work_members;
  /// Owner key -> member key -> completion value.
  std::unordered_map<uint64_t, std::unordered_map<uint64_t, uint64_t>> ordered_work_completions;
  bool admission_fenced = false;
};

class ProcessLifecycleCoordinator : public CoordinatedTables<LifecycleTables> {
 public:
  /// The admission fence as read without the mutex.
  std::atomic<bool> admission_fenced{false};
};

using LifecycleCoordinatorHandle = std::shared_ptr<ProcessLifecycleCoordinator>;

}  // namespace plax
