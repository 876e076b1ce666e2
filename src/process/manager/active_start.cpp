#include "process/manager/active_start.hpp"

namespace plax {

ActiveStart::ActiveStart(ProcessLifecycleCoordinator& coordinator, int64_t process_id)
    : coordinator_(coordinator), process_id_(process_id) {
  {
    auto tables = coordinator_.lock();
    ++tables->active_starts[process_id_];
  }
  coordinator_.signal_change();
}

ActiveStart::~ActiveStart() {
  {
    auto tables = coordinator_.lock();
    auto entry = tables->active_starts.find(process_id_);
    if (entry != tables->active_starts.end() && --entry->second == 0) {
      tables->active_starts.erase(entry);
    }
  }
  coordinator_.signal_change();
}

}  // namespace plax
