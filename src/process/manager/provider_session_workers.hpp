#pragma once

// The provider session workers of the processes, by process id, as the manager keeps them:
// each worker ends on its own once it sees its stop flags; here they are only kept and
// asked to stop.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace plax {

/// One provider session worker as its stop sees it.
struct ProviderSessionWorker {
  std::mutex mutex;
  bool stop_requested = false;
  /// Set by the worker, under `mutex`, when it makes its final report; a stop after that
  /// changes nothing.
  bool reported = false;
  std::atomic<bool> stop{false};
};

struct ProviderSessionWorkerRegistry {
  /// Serialises stopping workers against starting them.
  std::mutex transition;
  std::mutex table_mutex;
  std::map<int64_t, std::shared_ptr<ProviderSessionWorker>> workers;
};

/// Sets both stop flags of `worker` (the one under its lock first).
void request_provider_session_worker_stop(ProviderSessionWorker& worker);

/// Asks the worker of `process_id` to stop, under the registry's transition lock; nothing
/// happens when the process has none.
void stop_provider_session_worker(ProviderSessionWorkerRegistry& registry, int64_t process_id);

}  // namespace plax
