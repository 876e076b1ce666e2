#include "process/attention/discovery/provider_session_worker.hpp"

#include <pthread.h>

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "process/attention/discovery/provider_session_discovery.hpp"

namespace plax::attention {
namespace {

// Removes the registry entry of its process when the worker ends, unless a newer worker's
// entry stands there by then.
class ProviderWorkerGuard {
 public:
  ProviderWorkerGuard(std::shared_ptr<ProviderSessionWorkerRegistry> registry, int64_t process_id,
                      std::shared_ptr<ProviderSessionWorker> control)
      : registry_(std::move(registry)), process_id_(process_id), control_(std::move(control)) {}
  ProviderWorkerGuard(const ProviderWorkerGuard&) = delete;
  ProviderWorkerGuard& operator=(const ProviderWorkerGuard&) = delete;
  ~ProviderWorkerGuard() { forget_worker(*registry_, process_id_, *control_); }

  static void forget_worker(ProviderSessionWorkerRegistry& registry, int64_t process_id,
                            const ProviderSessionWorker& control) {
    std::lock_guard table(registry.table_mutex);
    auto found = registry.workers.find(process_id);
    if (found != registry.workers.end() && found->second.get() == &control) {
      registry.workers.erase(found);
    }
  }

 private:
  std::shared_ptr<ProviderSessionWorkerRegistry> registry_;
  int64_t process_id_;
  std::shared_ptr<ProviderSessionWorker> control_;
};

struct WorkerState {
  std::shared_ptr<ProviderSessionWorkerRegistry> registry;
  int64_t process_id = 0;
  std::shared_ptr<ProviderSessionWorker> control;
  ProviderDiscoveryPlan plan;
  ObservationServices services;
  std::optional<CodexLaunchLease> codex_lease;
};

void run_provider_session_worker(WorkerState state) {
  ProviderWorkerGuard guard(state.registry, state.process_id, state.control);
  discover_provider_session(state.plan, state.services, *state.control, state.codex_lease);
}

}  // namespace

std::string provider_worker_thread_name(int64_t process_id) {
  std::string name = fmt::format("prov-sess-{}", process_id);
  if (name.size() > 15) name.resize(15);
  return name;
}

std::shared_ptr<ProviderSessionWorker> registered_provider_worker(
    ProviderSessionWorkerRegistry& registry, int64_t process_id) {
  std::lock_guard table(registry.table_mutex);
  auto found = registry.workers.find(process_id);
  return found == registry.workers.end() ? nullptr : found->second;
}

std::expected<void, std::string> start_provider_session_worker(
    const std::shared_ptr<ProviderSessionWorkerRegistry>& registry, ProviderDiscoveryPlan plan,
    ObservationServices services, std::optional<CodexLaunchLease> codex_lease) {
  const int64_t process_id = plan.process_id;
  auto control = std::make_shared<ProviderSessionWorker>();
  {
    std::lock_guard transition(registry->transition);
    std::shared_ptr<ProviderSessionWorker> previous;
    {
      std::lock_guard table(registry->table_mutex);
      auto found = registry->workers.find(process_id);
      if (found != registry->workers.end()) {
        previous = std::move(found->second);
        registry->workers.erase(found);
      }
    }
    // The old worker's control is taken only once the registry lock is released.
    if (previous) request_provider_session_worker_stop(*previous);
    std::lock_guard table(registry->table_mutex);
    registry->workers.insert_or_assign(process_id, control);
  }

  if (!codex_lease) {
    if (const auto* codex = std::get_if<CodexDiscovery>(&plan.variant);
        codex != nullptr && codex->register_launch) {
      codex_lease = codex->register_launch();
    }
  }

  const std::string name = provider_worker_thread_name(process_id);
  try {
    std::thread worker([state = WorkerState{registry, process_id, control, std::move(plan),
                                            std::move(services), std::move(codex_lease)},
                        name]() mutable {
      // A name that cannot be set leaves the default; the worker runs all the same.
      (void)pthread_setname_np(pthread_self(), name.c_str());
      run_provider_session_worker(std::move(state));
    });
    // The registry keeps the control; the worker removes its entry when it ends.
    worker.detach();
    return {};
  } catch (const std::system_error& error) {
    request_provider_session_worker_stop(*control);
    ProviderWorkerGuard::forget_worker(*registry, process_id, *control);
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace plax::attention
