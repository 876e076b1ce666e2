#include "process/manager/process_registry.hpp"

#include <fmt/format.h>

namespace plax {

void ProcessRegistry::insert(ProcessInstanceHandle instance) {
  const int64_t id = instance->lock_ignoring_poison()->process_id;
  (*instances_.lock_ignoring_poison())[id] = std::move(instance);
}

void ProcessRegistry::remove(int64_t process_id) {
  instances_.lock_ignoring_poison()->erase(process_id);
}

std::expected<ProcessInstanceHandle, AppError> ProcessRegistry::get_process(int64_t process_id) {
  auto instances = instances_.lock();
  if (!instances) return std::unexpected(AppError::Other{"Lock poisoned"});
  auto found = (*instances)->find(process_id);
  if (found == (*instances)->end()) {
    return std::unexpected(AppError::ProcessNotFound{fmt::format("{}", process_id)});
  }
  return found->second;
}

}  // namespace plax
