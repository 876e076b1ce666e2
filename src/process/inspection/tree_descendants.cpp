#include "process/inspection/tree_descendants.hpp"

namespace plax::inspection {

std::vector<int32_t> collect_tree_descendants(int32_t root, const ChildProcessIndex& index,
                                              const std::unordered_set<int32_t>& requested) {
  std::vector<int32_t> stack = {root};
  std::unordered_set<int32_t> visited;
  std::vector<int32_t> result;
  while (!stack.empty()) {
    const int32_t pid = stack.back();
    stack.pop_back();
    if (!visited.insert(pid).second) continue;
    if (pid != root && requested.contains(pid)) continue;
    if (auto children = index.find(pid); children != index.end()) {
      stack.insert(stack.end(), children->second.rbegin(), children->second.rend());
    }
    if (pid != root) result.push_back(pid);
  }
  return result;
}

}  // namespace plax::inspection
