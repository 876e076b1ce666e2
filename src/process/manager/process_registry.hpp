#pragma once

// The process manager's registry of live instances, as far as launching, feeding and
// reading a process needs it.

#include <cstdint>
#include <expected>
#include <map>

#include "common/poison_mutex.hpp"
#include "error.hpp"
#include "process/instance/process_instance.hpp"

namespace plax {

class ProcessRegistry {
 public:
  void insert(ProcessInstanceHandle instance);
  void remove(int64_t process_id);
  /// The instance of `process_id`: "Lock poisoned", or "Process not found: {id}".
  std::expected<ProcessInstanceHandle, AppError> get_process(int64_t process_id);

 private:
  PoisonMutex<std::map<int64_t, ProcessInstanceHandle>> instances_;
};

}  // namespace plax
