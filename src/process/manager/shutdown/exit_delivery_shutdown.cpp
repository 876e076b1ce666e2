#include "process/manager/shutdown/exit_delivery_shutdown.hpp"

#include <utility>
#include <vector>

namespace plax {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

bool begin_exit_delivery_shutdown(const ProcessManager& manager) {
  ExitDeliveryCoordinator& coordinator = *manager.exits;
  bool was_closed = false;
  {
    auto tables = coordinator.lock();
    if (tables->state == ExitDeliveryState::Open) {
      tables->state = ExitDeliveryState::Closing;
      tables->drain_deadline = Clock::now() + kExitDeliveryDrain;
      coordinator.signal_change();
    }
    was_closed = tables->state == ExitDeliveryState::Closed;
    manager.threads->sampler.close_and_request_stop();
    manager.threads->sampler_active.store(false);
  }
  coordinator.signal_change();
  manager.threads->sampler.join_stopped();
  if (was_closed) {
    join_exit_delivery_worker(manager);
    return false;
  }
  return true;
}

void finish_exit_delivery_shutdown(const ProcessManager& manager) {
  ExitDeliveryCoordinator& coordinator = *manager.exits;
  {
    auto tables = coordinator.lock();
    if (tables->state == ExitDeliveryState::Closing) {
      tables->state = ExitDeliveryState::Draining;
      coordinator.signal_change();
    }
  }
  bool idle = false;
  {
    auto tables = coordinator.lock();
    coordinator.signal_change();
    while (true) {
      if (tables->idle()) {
        idle = true;
        break;
      }
      const auto deadline = tables->drain_deadline;
      if (!deadline || Clock::now() >= *deadline) break;
      if (!tables.wait_for_change_until(*deadline)) {
        idle = tables->idle();
        break;
      }
    }
  }
  if (!idle) force_close_exit_delivery(coordinator);
  await_exit_delivery_idle(coordinator);
  join_exit_delivery_worker(manager);
  mark_exit_delivery_closed(coordinator);
}

void force_close_exit_delivery(ExitDeliveryCoordinator& coordinator) {
  std::vector<PendingExitDelivery> dropped;
  std::unordered_map<ExactRunKey, ExitDeliveryPayload, ExactRunKeyHash> dropped_second;
  {
    auto tables = coordinator.lock();
    if (tables->state == ExitDeliveryState::Closed) return;
    tables->state = ExitDeliveryState::ForceClosing;
    for (auto entry = tables->pending_deliveries.begin();
         entry != tables->pending_deliveries.end();) {
      if (entry->second.progress_state == kDeliveryProgressFinal) {
        ++entry;
        continue;
      }
      tables->in_flight_transitions.erase(entry->first);
      dropped.push_back(std::move(entry->second));
      entry = tables->pending_deliveries.erase(entry);
    }
    dropped_second = std::exchange(tables->second_pending, {});
    std::vector<std::string> keys;
    for (const PendingExitDelivery& delivery : dropped) {
      if (delivery.payload.kind == DeliveryPayloadKind::Exit && delivery.payload.exit) {
        keys.push_back(exit_delivery_key(*delivery.payload.exit));
      }
    }
    coordinator.signal_change();
    for (const std::string& key : keys) coordinator.keys.remove_exit_delivery_key(key);
  }
  // Dropped here, after the lock: each waiter sees its delivery end without a result.
  dropped.clear();
  dropped_second.clear();
}

void await_exit_delivery_idle(ExitDeliveryCoordinator& coordinator) {
  const auto deadline = Clock::now() + kExitDeliveryDrain;
  auto tables = coordinator.lock();
  coordinator.signal_change();
  while (!tables->idle()) {
    if (Clock::now() >= deadline) break;
    if (!tables.wait_for_change_until(deadline) && !tables->idle()) break;
  }
}

void join_exit_delivery_worker(const ProcessManager& manager) {
  manager.threads->exit_delivery_worker.join();
}

void mark_exit_delivery_closed(ExitDeliveryCoordinator& coordinator) {
  auto tables = coordinator.lock();
  tables->state = ExitDeliveryState::Closed;
  coordinator.signal_change();
}

ExitDeliveryCloseGuard::~ExitDeliveryCloseGuard() {
  if (!manager_) return;
  force_close_exit_delivery(*manager_->exits);
  await_exit_delivery_idle(*manager_->exits);
  join_exit_delivery_worker(*manager_);
  mark_exit_delivery_closed(*manager_->exits);
}

}  // namespace plax
