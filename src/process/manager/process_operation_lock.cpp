#include "process/manager/process_operation_lock.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace plax {
namespace {

[[noreturn]] void abort_with(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

}  // namespace

std::optional<OperationInterruptToken> enter_process_operation(LifecycleTables& tables,
                                                               int64_t process_id,
                                                               std::thread::id thread) {
  auto found = tables.operation_holders.find(process_id);
  if (found == tables.operation_holders.end()) {
    auto token = std::make_shared<std::atomic<bool>>(false);
    tables.operation_holders.emplace(process_id, ProcessOperationHolder{thread, 1, token});
    return token;
  }
  ProcessOperationHolder& holder = found->second;
  if (holder.owner != thread) return std::nullopt;
  if (holder.depth == std::numeric_limits<uint64_t>::max()) {
    abort_with("process operation reentrancy depth overflow");
  }
  ++holder.depth;
  return holder.interrupt;
}

ProcessOperationGuard acquire_process_operation_lock(const LifecycleCoordinatorHandle& coordinator,
                                                     int64_t process_id, bool preempt) {
  const std::thread::id self = std::this_thread::get_id();
  auto tables = coordinator->lock();
  while (true) {
    if (auto token = enter_process_operation(*tables, process_id, self)) {
      return ProcessOperationGuard(coordinator, self, std::move(*token), process_id);
    }
    if (preempt && !tables->closing.contains(process_id)) {
      if (auto holder = tables->operation_holders.find(process_id);
          holder != tables->operation_holders.end()) {
        holder->second.interrupt->store(true);
      }
    }
    ++tables->operation_waiters[process_id];
    tables.wait_for_change();
    if (--tables->operation_waiters[process_id] == 0) tables->operation_waiters.erase(process_id);
  }
}

void release_process_operation_lock(ProcessLifecycleCoordinator& coordinator, int64_t process_id,
                                    std::thread::id owner) {
  OperationInterruptToken dropped;
  auto tables = coordinator.lock();
  auto found = tables->operation_holders.find(process_id);
  if (found != tables->operation_holders.end() && found->second.owner == owner) {
    if (found->second.depth < 2) {
      dropped = std::move(found->second.interrupt);
      tables->operation_holders.erase(found);
    } else {
      --found->second.depth;
    }
  }
  coordinator.signal_change();
}

ProcessOperationGuard::~ProcessOperationGuard() {
  release_process_operation_lock(*coordinator_, process_id_, owner_);
}

}  // namespace plax
