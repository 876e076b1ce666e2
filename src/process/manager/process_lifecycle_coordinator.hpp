#pragma once

// The tables that order the lifecycle of every process: who holds a process's operation
// lock, which processes are closing, the starts in progress, the admission fence, the
// lifecycle delivery reservations and ordered work that exits and closes wait on, and the
// close orders that the final clean-up waits for.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
  /// The thread that owns each process's active start.
  std::unordered_map<int64_t, std::thread::id> active_start_owners;
  /// Processes whose lifecycle deliveries must wait before they become active.
  std::unordered_set<int64_t> activation_blocks;
  /// Exact lifecycle delivery reservations by process id.
  std::unordered_map<int64_t, uint64_t> delivery_reservations;
  /// Shared lifecycle delivery holds by process id.
  std::unordered_map<int64_t, uint64_t> shared_delivery_holds;
  std::unordered_set<uint64_t> ordered_work_members;
  /// Owner key -> member key -> completion value.
  std::unordered_map<uint64_t, std::unordered_map<uint64_t, uint64_t>> ordered_work_completions;
  /// Threads that own the close of a process, with the order they close under.
  struct CloseOwner {
    int64_t process_id = 0;
    std::thread::id owner;
    uint64_t order = 0;
  };
  std::vector<CloseOwner> close_owners;
  /// Per process id: order value -> the thread that closes under it.
  std::unordered_map<int64_t, std::map<uint64_t, std::thread::id>> close_orders;
  /// The three tables of close-ordered work still pending, by process id.
  std::unordered_map<int64_t, uint64_t> pending_close_starts;
  std::unordered_map<int64_t, uint64_t> pending_close_deliveries;
  std::unordered_map<int64_t, uint64_t> pending_close_members;
  /// The admission fence as kept under the mutex.
  bool admission_fenced = false;
  /// A close or deletion admitted for one process: the thread that took it and its token.
  struct CloseAdmission {
    std::thread::id owner;
    uint64_t token = 0;
  };
  /// Closes and deletions in progress by process id.
  std::unordered_map<int64_t, CloseAdmission> close_admissions;
  /// Tokens of the close admissions and launch fences that are alive, and the counter the
  /// next token is taken from (0 is never a token).
  std::unordered_set<uint64_t> live_tokens;
  uint64_t token_counter = 0;

  /// Whether close-ordered work of `process_id` is still pending.
  bool has_close_ordered_work(int64_t process_id) const {
    return pending_close_starts.contains(process_id) ||
           pending_close_deliveries.contains(process_id) ||
           pending_close_members.contains(process_id);
  }
};

class ProcessLifecycleCoordinator : public CoordinatedTables<LifecycleTables> {
 public:
  /// The admission fence as read without the mutex.
  std::atomic<bool> admission_fenced{false};
};

using LifecycleCoordinatorHandle = std::shared_ptr<ProcessLifecycleCoordinator>;

}  // namespace plax
