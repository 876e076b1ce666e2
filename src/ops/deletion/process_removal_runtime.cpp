#include "ops/deletion/process_removal_runtime.hpp"

namespace plax {

RemovalLock& project_yml_mutation_lock() {
  static RemovalLock lock;
  return lock;
}

}  // namespace plax
