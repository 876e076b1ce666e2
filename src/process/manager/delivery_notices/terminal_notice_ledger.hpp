#pragma once

// What a delivery that may run again has already done to the viewers of a terminal: the
// notice effects it completed, and each item it handed to each viewer registration. A
// repeated run skips a complete effect and sends a registration only the items it lacks.
//
// The ledger is bounded by its roots: every key is recorded under the root id of the
// delivery it belongs to, and the keys of a root are retired when that root's delivery has
// completed. Never when a run ends: the delivery of an ended run may still run again.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "process/terminal_patch_stream/viewer_registry.hpp"

namespace plax {

class TerminalNoticeLedger {
 public:
  /// Whether the effect of (process, delivery id) is complete. Looks, records nothing.
  bool effect_complete(std::int64_t process_id, std::string_view delivery_id,
                       std::string_view effect) const;
  void mark_effect_complete(std::int64_t process_id, std::string_view delivery_id,
                            std::string_view effect, std::string_view root_id);

  /// Whether the registration of `generation` got the item of the delivery id. A viewer
  /// that attached again has a new generation and so an empty record.
  bool item_delivered(const terminal::ViewerKey& viewer, std::uint64_t generation,
                      std::string_view delivery_id, std::string_view item_key) const;
  void record_item_delivered(const terminal::ViewerKey& viewer, std::uint64_t generation,
                             std::string_view delivery_id, std::string_view item_key,
                             std::string_view root_id);

  /// Forgets every effect and item recorded under `root_id`; called once that root's
  /// delivery has completed. Returns how many keys went.
  std::size_t retire_delivery_root(std::string_view root_id);

  std::size_t effect_count() const;
  std::size_t item_count() const;
  std::size_t root_count() const;

 private:
  using EffectKey = std::tuple<std::int64_t, std::string, std::string>;
  using ItemKey = std::tuple<std::string, std::uint64_t, std::uint64_t, std::string, std::string>;
  struct RootKeys {
    std::vector<EffectKey> effects;
    std::vector<ItemKey> items;
  };

  // Taken alone, only for map work.
  mutable std::mutex mutex_;
  std::set<EffectKey> effects_;
  std::set<ItemKey> items_;
  std::map<std::string, RootKeys, std::less<>> roots_;
};

}  // namespace plax
