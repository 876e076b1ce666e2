#include "process/manager/provider_session_workers.hpp"

namespace plax {

void request_provider_session_worker_stop(ProviderSessionWorker& worker) {
  {
    std::lock_guard lock(worker.mutex);
    worker.stop_requested = true;
  }
  worker.stop.store(true);
}

void stop_provider_session_worker(ProviderSessionWorkerRegistry& registry, int64_t process_id) {
  std::lock_guard transition(registry.transition);
  std::shared_ptr<ProviderSessionWorker> worker;
  {
    std::lock_guard table(registry.table_mutex);
    auto found = registry.workers.find(process_id);
    if (found == registry.workers.end()) return;
    worker = found->second;
  }
  request_provider_session_worker_stop(*worker);
}

}  // namespace plax
