#pragma once

// One start of a process in progress, counted in the lifecycle coordinator's active starts
// for as long as it lives; the shutdown drains these before it stops anything.

#include <cstdint>

#include "process/manager/process_lifecycle_coordinator.hpp"

namespace plax {

class ActiveStart {
 public:
  ActiveStart(ProcessLifecycleCoordinator& coordinator, int64_t process_id);
  ActiveStart(const ActiveStart&) = delete;
  ActiveStart& operator=(const ActiveStart&) = delete;
  ~ActiveStart();

  int64_t process_id() const { return process_id_; }

 private:
  ProcessLifecycleCoordinator& coordinator_;
  int64_t process_id_;
};

}  // namespace plax
