#include "process/supervision/activation/registry_slot.hpp"

#include <memory>

#include "process/instance/launch_rollback/unactivated_launch_rollback.hpp"

namespace plax {
namespace {

/// Closes the previous run's writer under the registry lock and retires it outside; true
/// when the start still holds and the slot is as expected afterwards.
bool settle_previous_writer(ProcessRegistry& registry, int64_t process_id,
                            ProcessLifecycleCoordinator& coordinator,
                            const ActiveStart& active_start,
                            const ProcessInstanceHandle* expected_previous) {
  if (!active_start_held(coordinator, active_start)) return false;
  std::shared_ptr<PtyWriterHandle> writer;
  if (expected_previous && *expected_previous) {
    writer = snapshot_child_handles(*(*expected_previous)->lock_ignoring_poison()).writer;
  }
  const bool as_expected = registry.with_slot(process_id, expected_previous, [&] {
    if (writer && writer->writer) writer->writer->close(nullptr);
  });
  if (!as_expected) return false;
  if (writer && writer->writer) writer->writer->retire_after_exit();
  return active_start_held(coordinator, active_start);
}

}  // namespace

bool active_start_held(ProcessLifecycleCoordinator& coordinator, const ActiveStart& active_start) {
  auto tables = coordinator.lock();
  auto found = tables->active_starts.find(active_start.process_id());
  return found != tables->active_starts.end() && found->second > 0;
}

bool prepare_registry_slot(ProcessRegistry& registry, int64_t process_id,
                           ProcessLifecycleCoordinator& coordinator,
                           const ActiveStart& active_start,
                           const ProcessInstanceHandle* expected_previous) {
  if (active_start.process_id() != process_id) return false;
  if (!settle_previous_writer(registry, process_id, coordinator, active_start, expected_previous)) {
    return false;
  }
  return registry.with_slot(process_id, expected_previous, nullptr);
}

bool activate_instance(ProcessRegistry& registry, int64_t process_id,
                       ProcessLifecycleCoordinator& coordinator, const ActiveStart& active_start,
                       const ProcessInstanceHandle* expected_previous,
                       ProcessInstanceHandle instance) {
  if (active_start.process_id() != process_id) return false;
  if (!settle_previous_writer(registry, process_id, coordinator, active_start, expected_previous)) {
    return false;
  }
  return registry.replace_slot(process_id, expected_previous, std::move(instance));
}

}  // namespace plax
