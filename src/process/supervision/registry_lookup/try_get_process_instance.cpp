#include "process/supervision/registry_lookup/try_get_process_instance.hpp"

#include <variant>

namespace plax {

std::expected<std::optional<ProcessInstanceHandle>, AppError> try_get_process_instance(
    ProcessRegistry& registry, int64_t process_id) {
  auto instance = registry.get_process(process_id);
  if (instance) return std::optional<ProcessInstanceHandle>(std::move(*instance));
  if (std::holds_alternative<AppError::ProcessNotFound>(instance.error().value())) {
    return std::optional<ProcessInstanceHandle>();
  }
  return std::unexpected(std::move(instance.error()));
}

}  // namespace plax
