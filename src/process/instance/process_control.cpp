#include "process/instance/process_control.hpp"

namespace plax {

ChildHandleSnapshot snapshot_child_handles(ProcessControlLock& instance) {
  ChildHandleSnapshot snapshot;
  ProcessControlLock::Guard guard = instance.lock();
  snapshot.control = guard->primary_control ? guard->primary_control : guard->fallback_control;
  if (guard->child_slot && guard->child_pid) {
    snapshot.present = true;
    snapshot.child = guard->child_slot->child;
    snapshot.writer = guard->child_slot->writer;
    snapshot.pid = *guard->child_pid;
  }
  return snapshot;
}

bool is_registry_key_flagged(FlagRegistry& registry, const void* candidate, const void* key) {
  if (candidate != key) return false;
  auto guard = registry.lock();
  if (!guard) return false;
  if ((*guard)->empty()) return false;
  const auto it = (*guard)->find(key);
  return it != (*guard)->end() && it->second != 0;
}

}  // namespace plax
