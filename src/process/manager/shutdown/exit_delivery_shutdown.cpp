#include "process/manager/shutdown/exit_delivery_shutdown.hpp"

#include <mutex>
#include <vector>

namespace plax {

namespace {

using Clock = std::chrono::steady_clock;

// Holding `lock`, waits on the change counter until `deadline`, releasing the lock while
// asleep; true when the counter changed.
bool wait_for_change(ExitDeliveryCoordinator& coordinator, std::unique_lock<std::mutex>& lock,
                     Clock::time_point deadline) {
  const uint32_t seen = coordinator.changes.value();
  lock.unlock();
  const bool changed = coordinator.changes.wait_until(seen, deadline);
  lock.lock();
  return changed;
}

}  // namespace

bool begin_exit_delivery_shutdown(ExitDeliveryRuntime& runtime) {
  ExitDeliveryCoordinator& coordinator = runtime.coordinator;
  bool was_closed = false;
  {
    std::lock_guard lock(coordinator.mutex);
    ExitDeliveryCoordinator::Tables& tables = coordinator.tables;
    if (tables.state == ExitDeliveryState::Open) {
      tables.state = ExitDeliveryState::Closing;
      tables.drain_deadline = Clock::now() + kExitDeliveryDrain;
      coordinator.changes.signal();
    }
    was_closed = tables.state == ExitDeliveryState::Closed;
    runtime.sampler.close_and_request_stop();
    runtime.sampler_active.store(false);
  }
  coordinator.changes.signal();
  runtime.sampler.join_stopped();
  if (was_closed) {
    join_exit_delivery_worker(runtime);
    return false;
  }
  return true;
}

void finish_exit_delivery_shutdown(ExitDeliveryRuntime& runtime) {
  ExitDeliveryCoordinator& coordinator = runtime.coordinator;
  {
    std::lock_guard lock(coordinator.mutex);
    if (coordinator.tables.state == ExitDeliveryState::Closing) {
      coordinator.tables.state = ExitDeliveryState::Draining;
      coordinator.changes.signal();
    }
  }
  bool idle = false;
  {
    std::unique_lock lock(coordinator.mutex);
    coordinator.changes.signal();
    while (true) {
      if (coordinator.tables.idle()) {
        idle = true;
        break;
      }
      const auto deadline = coordinator.tables.drain_deadline;
      if (!deadline || Clock::now() >= *deadline) break;
      if (!wait_for_change(coordinator, lock, *deadline)) {
        idle = coordinator.tables.idle();
        break;
      }
    }
  }
  if (!idle) force_close_exit_delivery(coordinator);
  await_exit_delivery_idle(coordinator);
  join_exit_delivery_worker(runtime);
  mark_exit_delivery_closed(coordinator);
}

void force_close_exit_delivery(ExitDeliveryCoordinator& coordinator) {
  std::vector<PendingExitDelivery> dropped;
  std::map<ExitDeliveryRunKey, ExitDeliveryPayload> dropped_second;
  {
    std::lock_guard lock(coordinator.mutex);
    ExitDeliveryCoordinator::Tables& tables = coordinator.tables;
    if (tables.state == ExitDeliveryState::Closed) return;
    tables.state = ExitDeliveryState::ForceClosing;
    for (auto entry = tables.pending.begin(); entry != tables.pending.end();) {
      if (entry->second.progress_state == kDeliveryProgressFinal) {
        ++entry;
        continue;
      }
      tables.in_flight_transitions.erase(entry->first);
      dropped.push_back(std::move(entry->second));
      entry = tables.pending.erase(entry);
    }
    dropped_second = std::exchange(tables.second_pending, {});
    std::vector<std::string> keys;
    for (const PendingExitDelivery& delivery : dropped) {
      if (delivery.payload.kind == DeliveryPayloadKind::Exit && delivery.payload.exit) {
        keys.push_back(exit_delivery_key(*delivery.payload.exit));
      }
    }
    coordinator.changes.signal();
    for (const std::string& key : keys) coordinator.keys.remove_exit_delivery_key(key);
  }
  // Dropped here, after the lock: each waiter sees its delivery end without a result.
  dropped.clear();
  dropped_second.clear();
}

void await_exit_delivery_idle(ExitDeliveryCoordinator& coordinator) {
  const auto deadline = Clock::now() + kExitDeliveryDrain;
  std::unique_lock lock(coordinator.mutex);
  coordinator.changes.signal();
  while (!coordinator.tables.idle()) {
    if (Clock::now() >= deadline) break;
    if (!wait_for_change(coordinator, lock, deadline) && !coordinator.tables.idle()) break;
  }
}

void join_exit_delivery_worker(ExitDeliveryRuntime& runtime) { runtime.worker.join(); }

void mark_exit_delivery_closed(ExitDeliveryCoordinator& coordinator) {
  std::lock_guard lock(coordinator.mutex);
  coordinator.tables.state = ExitDeliveryState::Closed;
  coordinator.changes.signal();
}

ExitDeliveryCloseGuard::~ExitDeliveryCloseGuard() {
  if (runtime_ == nullptr) return;
  force_close_exit_delivery(runtime_->coordinator);
  await_exit_delivery_idle(runtime_->coordinator);
  join_exit_delivery_worker(*runtime_);
  mark_exit_delivery_closed(runtime_->coordinator);
}

}  // namespace plax
