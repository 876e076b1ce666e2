#include "process/supervision/child_process_index.hpp"

#include <algorithm>

namespace plax {
namespace {

template <typename Process>
ChildProcessIndex index_children(std::span<const Process> table) {
  ChildProcessIndex index;
  for (const auto& process : table) {
    if (process.ppid > 0) index[process.ppid].push_back(process.pid);
  }
  for (auto& [parent, children] : index) {
    if (children.size() > 1) std::ranges::sort(children);
  }
  return index;
}

}  // namespace

ChildProcessIndex build_child_process_index(std::span<const platform::SystemProcess> table) {
  return index_children(table);
}

ChildProcessIndex build_child_process_index(std::span<const platform::ProcessUsage> table) {
  return index_children(table);
}

}  // namespace plax
