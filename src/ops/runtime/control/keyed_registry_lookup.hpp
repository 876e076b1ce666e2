#pragma once

// One keyed look-up in a registry that keeps, behind one mutex, a map from text keys to
// shared handles and an ordered set of text keys (the live input sessions and the closed
// actors of the input delivery registry), and the check of a pid recorded by an earlier
// run of the program.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/poison_mutex.hpp"

namespace plax {

template <typename Handle>
struct KeyedRegistryEntry {
  std::string key;
  /// A new reference to the map's handle for the key, when it has one.
  std::shared_ptr<Handle> handle;
  /// True when the key is not in the ordered set.
  bool absent_from_set = true;
  bool flag = false;
};

/// Looks `key` up in the map and the set that `Fields` holds behind `mutex`. A poisoned
/// lock is read as it stands; no other lock is taken while it is held.
template <typename Fields, typename Map, typename Set>
auto lookup_keyed_registry_entry(PoisonMutex<Fields>& mutex, std::string_view key, Map Fields::*map,
                                 Set Fields::*set)
    -> KeyedRegistryEntry<typename Map::mapped_type::element_type> {
  KeyedRegistryEntry<typename Map::mapped_type::element_type> entry;
  auto fields = mutex.lock_ignoring_poison();
  entry.key = std::string(key);
  const Map& handles = (*fields).*map;
  if (!handles.empty()) {
    if (auto it = handles.find(key); it != handles.end()) entry.handle = it->second;
  }
  const Set& keys = (*fields).*set;
  entry.absent_from_set = keys.empty() || keys.find(key) == keys.end();
  return entry;
}

/// Whether `pid`, recorded by an earlier run, names a live process other than this
/// program (`own_pid`), judged from one snapshot of the system's processes.
template <typename Value>
bool is_other_live_pid(int32_t pid, int32_t own_pid,
                       const std::unordered_map<uint32_t, Value>& processes) {
  if (pid <= 0 || pid == own_pid || processes.empty()) return false;
  return processes.contains(static_cast<uint32_t>(pid));
}

}  // namespace plax
