#include "process/supervision/saved_session/osc_title_switch.hpp"

#include <string>

namespace plax {

std::expected<void, AppError> set_osc_title_updates_enabled(ProcessRegistry& registry,
                                                            int64_t process_id, bool enabled) {
  auto instance = registry.get_process(process_id);
  if (!instance) {
    if (instance.error().is<AppError::ProcessNotFound>()) return {};
    return std::unexpected(instance.error());
  }
  auto state = (*instance)->lock();
  if (!state) return std::unexpected(AppError::Other{std::string(kProcessLockPoisoned)});
  if ((*state)->osc_title_updates_enabled) {
    (*state)->osc_title_updates_enabled->store(enabled, std::memory_order_release);
  }
  return {};
}

}  // namespace plax
