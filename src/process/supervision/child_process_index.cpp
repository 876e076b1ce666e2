#include "process/supervision/child_process_index.hpp"

namespace plax {

ChildProcessIndex build_child_process_index(std::span<const platform::SystemProcess> table) {
  ChildProcessIndex index;
  for (const auto& process : table) {
    if (process.ppid > 0) index[process.ppid].push_back(process.pid);
  }
  return index;
}

}  // namespace plax
