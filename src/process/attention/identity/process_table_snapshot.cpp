#include "process/attention/identity/process_table_snapshot.hpp"

#include <set>

#include "platform/proc_process_table.hpp"

namespace plax::attention {

ProcessTableSnapshot take_process_table_snapshot() {
  ProcessTableSnapshot snapshot;
  const auto table = platform::read_system_process_table();
  if (!table) return snapshot;
  for (const platform::SystemProcess& process : *table) {
    if (process.pid < 0) continue;
    if (process.start_time != 0) {
      snapshot.statistics_start_times[process.pid] = process.start_time;
    }
    if (auto identity = query_process_identity(process.pid)) {
      snapshot.identities[process.pid] = *identity;
    } else {
      snapshot.unqueried[process.pid] = {process.ppid >= 0, process.ppid};
    }
  }
  return snapshot;
}

std::optional<ProcessStartIdentity> resolve_descendant(const ProcessTableSnapshot& snapshot,
                                                       const ProcessStartIdentity& ancestor,
                                                       std::int32_t pid) {
  const auto& identities = snapshot.identities;
  if (ancestor.pid < 1 || pid < 1) return std::nullopt;
  const auto ancestor_it = identities.find(ancestor.pid);
  if (ancestor_it == identities.end() ||
      ancestor_it->second.creation_time != ancestor.creation_time) {
    return std::nullopt;
  }
  const auto start = identities.find(pid);
  if (start == identities.end()) return std::nullopt;
  std::set<std::int32_t> visited;
  std::int32_t current = pid;
  while (true) {
    if (!visited.insert(current).second) return std::nullopt;
    if (current == ancestor.pid) return ProcessStartIdentity{pid, start->second.creation_time};
    const ProcessIdentity& identity = identities.at(current);
    if (!identity.parent_present) return std::nullopt;
    const auto parent = identities.find(identity.parent_pid);
    if (parent == identities.end()) return std::nullopt;
    if (identity.creation_time < parent->second.creation_time) return std::nullopt;
    current = identity.parent_pid;
  }
}

}  // namespace plax::attention
