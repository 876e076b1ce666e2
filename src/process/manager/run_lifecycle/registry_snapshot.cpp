#include "process/manager/run_lifecycle/registry_snapshot.hpp"

#include <string>

namespace plax {

std::expected<RegistrySnapshot, AppError> snapshot_process_registry(ProcessRegistry& registry) {
  auto snapshot = registry.try_snapshot();
  if (snapshot) return std::move(*snapshot);
  const std::string_view text =
      snapshot.error() == TryLockFailure::Busy ? kRegistryBusy : kRegistryPoisonedForSnapshot;
  return std::unexpected(AppError::Other{std::string(text)});
}

std::expected<RegistrySnapshot, AppError> snapshot_registered_instances(ProcessRegistry& registry) {
  auto snapshot = registry.snapshot();
  if (!snapshot) return std::unexpected(AppError::Other{std::string(kRegistryLockPoisoned)});
  return std::move(*snapshot);
}

std::optional<ProcessInstanceHandle> current_instance_if_same(
    ProcessRegistry& registry, int64_t process_id, const ProcessInstanceHandle& instance) {
  auto current = registry.get_process_instance(process_id);
  if (!current || *current != instance) return std::nullopt;
  return current;
}

}  // namespace plax
