#include "process/manager/shutdown/lifecycle_coordinator.hpp"

namespace plax {

ActiveStart::ActiveStart(ProcessLifecycleCoordinator& coordinator, int64_t process_id)
    : coordinator_(coordinator), process_id_(process_id) {
  {
    std::lock_guard lock(coordinator_.mutex);
    ++coordinator_.tables.active_starts[process_id_];
  }
  coordinator_.changes.signal();
}

ActiveStart::~ActiveStart() {
  {
    std::lock_guard lock(coordinator_.mutex);
    auto entry = coordinator_.tables.active_starts.find(process_id_);
    if (entry != coordinator_.tables.active_starts.end() && --entry->second == 0) {
      coordinator_.tables.active_starts.erase(entry);
    }
  }
  coordinator_.changes.signal();
}

}  // namespace plax
