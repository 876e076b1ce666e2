#pragma once

// The lifecycle coordinator as the shutdown fences see it: the admission fence (an atomic
// flag read without the lock and the same flag kept under the lock) and the table of
// process starts in progress. Every change to its tables signals its change counter.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "process/manager/shutdown/change_counter.hpp"

namespace plax {

struct ProcessLifecycleCoordinator {
  struct Tables {
    bool admission_fenced = false;
    /// Process id to the number of its starts in progress.
    std::map<int64_t, uint32_t> active_starts;
  };

  std::mutex mutex;
  Tables tables;
  std::atomic<bool> admission_fenced{false};
  ChangeCounter changes;
};

/// One start in progress, counted in the coordinator's active starts until it is dropped.
class ActiveStart {
 public:
  ActiveStart(ProcessLifecycleCoordinator& coordinator, int64_t process_id);
  ActiveStart(const ActiveStart&) = delete;
  ActiveStart& operator=(const ActiveStart&) = delete;
  ~ActiveStart();

 private:
  ProcessLifecycleCoordinator& coordinator_;
  int64_t process_id_;
};

}  // namespace plax
