#pragma once

// The registry slot a new run takes. Before the launch, the slot must still be the one the
// start expects and the previous run must take no more input; at activation the new run is
// put exactly in place of the expected run (or into a vacant slot), under the fence of the
// caller's active start. Runs are compared by the identity of the shared instance.

#include <cstdint>

#include "process/manager/active_start.hpp"
#include "process/manager/process_lifecycle_coordinator.hpp"
#include "process/manager/process_registry.hpp"

namespace plax {

/// Whether the coordinator still lists the start `active_start` stands for.
bool active_start_held(ProcessLifecycleCoordinator& coordinator, const ActiveStart& active_start);

/// True when the caller's start still holds and the slot of `process_id` is `expected_previous`
/// (vacant when null). The previous run's writer is closed to new input under the registry
/// lock and retired outside it (waiting at most 1 s for a write in flight); both conditions
/// are checked again afterwards, since the wait lets other threads run.
bool prepare_registry_slot(ProcessRegistry& registry, int64_t process_id,
                           ProcessLifecycleCoordinator& coordinator,
                           const ActiveStart& active_start,
                           const ProcessInstanceHandle* expected_previous);

/// Makes `instance` the registered run of `process_id` in place of `expected_previous`
/// (vacant when null), with the same checks and writer retirement as the preparation. True
/// when it is now the registry's entry; otherwise the caller's reference is dropped and the
/// registry is unchanged.
bool activate_instance(ProcessRegistry& registry, int64_t process_id,
                       ProcessLifecycleCoordinator& coordinator, const ActiveStart& active_start,
                       const ProcessInstanceHandle* expected_previous,
                       ProcessInstanceHandle instance);

}  // namespace plax
