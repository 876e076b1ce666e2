#pragma once

// The permission to deliver a process's lifecycle effects without racing a start, a close or
// a deletion of the same process. A deliverer reserves, then activates; while it holds the
// active delivery the lifecycle coordinator counts lifecycle work for the process as in
// flight, and closes and shutdown wait for it.

#include <cstdint>
#include <memory>
#include <optional>

#include "process/manager/lifecycle_tokens.hpp"
#include "process/manager/process_lifecycle_coordinator.hpp"

namespace plax::lifecycle {

/// The text a broken activation stops with.
inline constexpr std::string_view kActivationNeedsLiveReservation =
    "lifecycle delivery activation requires its exact live reservation";

/// Turns an armed, still counted reservation of `coordinator` into an active delivery and
/// spends it. Anything else breaks an invariant: the program stops with the text above.
ActiveLifecycleDelivery activate_lifecycle_delivery(const LifecycleCoordinatorHandle& coordinator,
                                                    LifecycleDeliveryReservation& reservation);

/// Activates at once, or nothing while the process has an active start or an activation
/// block (the reservation then stays armed).
std::optional<ActiveLifecycleDelivery> activate_lifecycle_delivery_now(
    const LifecycleCoordinatorHandle& coordinator, LifecycleDeliveryReservation& reservation);

/// Reserves and activates, waiting while the process has an active start or an activation
/// block; nothing when the process is fenced. A thread that owns the process's active start
/// must use the starter form instead: this one would wait for its own start.
std::optional<ActiveLifecycleDelivery> reserve_lifecycle_delivery(
    const LifecycleCoordinatorHandle& coordinator, int64_t process_id);

/// The form for the thread that owns the process's active start: the fences are not
/// consulted; it waits only for an activation block and gives up (releasing its
/// reservation) as soon as the calling thread no longer holds the start.
std::optional<ActiveLifecycleDelivery> reserve_lifecycle_delivery_as_starter(
    const LifecycleCoordinatorHandle& coordinator, int64_t process_id, int64_t starter_process_id);

/// Whether the calling thread owns the active start of `process_id` (and it is the starter's).
bool holds_active_start(int64_t process_id, const LifecycleTables& tables,
                        int64_t starter_process_id);

/// Whether the process has an active start, an active delivery or a delivery reservation.
bool has_lifecycle_activity(const LifecycleTables& tables, int64_t process_id);

}  // namespace plax::lifecycle
