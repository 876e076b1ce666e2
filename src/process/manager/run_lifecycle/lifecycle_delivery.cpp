#include "process/manager/run_lifecycle/lifecycle_delivery.hpp"

#include <cstdlib>
#include <limits>
#include <thread>

#include "common/log.hpp"

namespace plax::lifecycle {
namespace {

bool activation_must_wait(const LifecycleTables& tables, int64_t process_id) {
  return tables.active_starts.contains(process_id) || tables.activation_blocks.contains(process_id);
}

[[noreturn]] void broken_activation() {
  log_line("Lifecycle", kActivationNeedsLiveReservation);
  std::abort();
}

/// Lowers the active count again unless the delivery that owns it was made.
class ActiveCountGuard {
 public:
  ActiveCountGuard(ProcessLifecycleCoordinator& coordinator, int64_t process_id)
      : coordinator_(coordinator), process_id_(process_id) {}
  ActiveCountGuard(const ActiveCountGuard&) = delete;
  ActiveCountGuard& operator=(const ActiveCountGuard&) = delete;
  ~ActiveCountGuard() {
    if (armed_) release_shared_lifecycle_delivery_hold(coordinator_, process_id_);
  }
  void disarm() { armed_ = false; }

 private:
  ProcessLifecycleCoordinator& coordinator_;
  int64_t process_id_;
  bool armed_ = true;
};

}  // namespace

ActiveLifecycleDelivery activate_lifecycle_delivery(const LifecycleCoordinatorHandle& coordinator,
                                                    LifecycleDeliveryReservation& reservation) {
  const int64_t process_id = reservation.process_id();
  {
    auto tables = coordinator->lock();
    auto counted = tables->delivery_reservations.find(process_id);
    if (!reservation.armed() || counted == tables->delivery_reservations.end() ||
        counted->second == 0) {
      tables.unlock();
      broken_activation();
    }
    uint64_t& active = tables->shared_delivery_holds[process_id];
    if (active != std::numeric_limits<uint64_t>::max()) ++active;
  }
  ActiveCountGuard guard(*coordinator, process_id);
  auto delivery = std::make_shared<SharedLifecycleDeliveryHold>(coordinator, process_id);
  guard.disarm();
  // Spending the reservation lowers its count and wakes every waiter.
  release_lifecycle_delivery_reservation(reservation);
  return delivery;
}

std::optional<ActiveLifecycleDelivery> activate_lifecycle_delivery_now(
    const LifecycleCoordinatorHandle& coordinator, LifecycleDeliveryReservation& reservation) {
  {
    auto tables = coordinator->lock();
    if (activation_must_wait(*tables, reservation.process_id())) return std::nullopt;
  }
  return activate_lifecycle_delivery(coordinator, reservation);
}

std::optional<ActiveLifecycleDelivery> reserve_lifecycle_delivery(
    const LifecycleCoordinatorHandle& coordinator, int64_t process_id) {
  auto reservation = try_reserve_lifecycle_delivery(coordinator, process_id);
  if (!reservation) return std::nullopt;
  {
    auto tables = coordinator->lock();
    while (activation_must_wait(*tables, process_id)) tables.wait_for_change();
  }
  return activate_lifecycle_delivery(coordinator, *reservation);
}

std::optional<ActiveLifecycleDelivery> reserve_lifecycle_delivery_as_starter(
    const LifecycleCoordinatorHandle& coordinator, int64_t process_id, int64_t starter_process_id) {
  std::optional<LifecycleDeliveryReservation> reservation;
  {
    auto tables = coordinator->lock();
    if (!holds_active_start(process_id, *tables, starter_process_id)) return std::nullopt;
    ++tables->delivery_reservations[process_id];
    reservation.emplace(LifecycleDeliveryReservation::exact(coordinator, process_id));
    // Others may be waiting for this reservation to appear, and this one is about to wait
    // too: without a signal both could sleep for good.
    coordinator->signal_change();
    while (tables->activation_blocks.contains(process_id)) {
      tables.wait_for_change();
      if (!holds_active_start(process_id, *tables, starter_process_id)) {
        tables.unlock();
        release_lifecycle_delivery_reservation(*reservation);
        return std::nullopt;
      }
    }
  }
  return activate_lifecycle_delivery(coordinator, *reservation);
}

bool holds_active_start(int64_t process_id, const LifecycleTables& tables,
                        int64_t starter_process_id) {
  if (process_id != starter_process_id) return false;
  auto count = tables.active_starts.find(process_id);
  auto owner = tables.active_start_owners.find(process_id);
  return count != tables.active_starts.end() && count->second != 0 &&
         owner != tables.active_start_owners.end() && owner->second == std::this_thread::get_id();
}

bool has_lifecycle_activity(const LifecycleTables& tables, int64_t process_id) {
  return tables.active_starts.contains(process_id) ||
         tables.shared_delivery_holds.contains(process_id) ||
         tables.delivery_reservations.contains(process_id);
}

}  // namespace plax::lifecycle
