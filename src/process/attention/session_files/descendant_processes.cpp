#include "process/attention/session_files/descendant_processes.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace plax::attention {
namespace {

template <typename Entry>
void sort_by_depth_then_pid(std::vector<Entry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.depth != b.depth ? a.depth < b.depth : a.pid < b.pid;
  });
}

}  // namespace

std::vector<DescendantProcess> descendant_processes(const ProcessTableSnapshot& snapshot,
                                                    std::int32_t root_pid) {
  const auto& processes = snapshot.identities;
  std::vector<DescendantProcess> listed;
  std::unordered_set<std::int32_t> visited;
  for (const auto& [pid, identity] : processes) {
    if (pid <= 0) continue;
    visited.clear();
    std::uint64_t depth = 0;
    std::int32_t current = pid;
    while (visited.insert(current).second) {
      if (current == root_pid) {
        listed.push_back({identity.creation_time, pid, depth});
        break;
      }
      const auto entry = processes.find(current);
      if (entry == processes.end() || !entry->second.parent_present) break;
      const auto parent = processes.find(entry->second.parent_pid);
      if (parent == processes.end() || parent->second.creation_time > entry->second.creation_time) {
        break;
      }
      if (depth != std::numeric_limits<std::uint64_t>::max()) ++depth;
      current = entry->second.parent_pid;
    }
  }
  sort_by_depth_then_pid(listed);
  return listed;
}

void sort_session_file_holders(std::vector<SessionFileHolder>& holders) {
  sort_by_depth_then_pid(holders);
}

bool holder_lists_equal(std::span<const SessionFileHolder> a,
                        std::span<const SessionFileHolder> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace plax::attention
