#include "process/manager/active_start.hpp"

#include <thread>

namespace plax {

ActiveStart::ActiveStart(ProcessLifecycleCoordinator& coordinator, int64_t process_id)
    : coordinator_(coordinator), process_id_(process_id) {
  {
    auto tables = coordinator_.lock();
    // A start re-entered on the owning thread keeps its owner.
    if (++tables->active_starts[process_id_] == 1) {
      tables->active_start_owners[process_id_] = std::this_thread::get_id();
    }
  }
  coordinator_.signal_change();
}

ActiveStart::~ActiveStart() {
  {
    auto tables = coordinator_.lock();
    auto entry = tables->active_starts.find(process_id_);
    if (entry != tables->active_starts.end() && --entry->second == 0) {
      tables->active_starts.erase(entry);
      tables->active_start_owners.erase(process_id_);
    }
  }
  coordinator_.signal_change();
}

}  // namespace plax
