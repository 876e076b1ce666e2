#include "db/lock_order_fence.hpp"

#include <cstddef>
#include <limits>
#include <map>

namespace plax {

namespace {

std::map<const void*, size_t>& held_locks() {
  thread_local std::map<const void*, size_t> registry;
  return registry;
}

}  // namespace

DbResult<void> register_held_database_lock(const void* identity) {
  size_t& count = held_locks()[identity];
  if (count == std::numeric_limits<size_t>::max()) {
    return std::unexpected(ProcessDatabaseError::lock_order_violation());
  }
  ++count;
  return {};
}

void unregister_held_database_lock(const void* identity) {
  auto& registry = held_locks();
  auto it = registry.find(identity);
  if (it == registry.end()) return;
  if (it->second <= 1) {
    registry.erase(it);
  } else {
    --it->second;
  }
}

bool is_database_lock_held(const void* identity) { return held_locks().contains(identity); }

DbResult<LockFenceSection> LockFenceSection::enter(const void* identity) {
  if (is_database_lock_held(identity)) {
    return std::unexpected(ProcessDatabaseError::lock_order_violation());
  }
  if (auto registered = register_held_database_lock(identity); !registered) {
    return std::unexpected(registered.error());
  }
  return LockFenceSection(identity);
}

LockFenceSection::~LockFenceSection() {
  if (identity_ != nullptr) unregister_held_database_lock(identity_);
}

}  // namespace plax
