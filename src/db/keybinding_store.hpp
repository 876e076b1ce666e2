#pragma once

// The user's keyboard shortcut changes. One revision covers the whole set: every change
// raises it by one and must name the revision its writer last saw.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"

namespace plax {

/// One changed command binding.
struct KeybindingOverride {
  std::string command_id;
  /// Modifiers and key joined with "+"; empty for an override created by disabling.
  std::string key_combo;
  bool is_disabled = false;
  /// UTC time of the last write ("%Y-%m-%dT%H:%M:%fZ").
  std::string updated_at;

  friend bool operator==(const KeybindingOverride&, const KeybindingOverride&) = default;
};

/// The authoritative state after a change (the payload of `keybindings-changed`).
struct KeybindingSnapshot {
  uint64_t revision = 0;
  /// From the least to the most recently changed override.
  std::vector<KeybindingOverride> overrides;
};

/// `{"revision": n, "overrides": [{"commandId", "keyCombo", "isDisabled", "updatedAt"}]}`.
nlohmann::json keybinding_snapshot_json(const KeybindingSnapshot& snapshot);

/// Reads the revision and the overrides in one deferred transaction.
DbResult<KeybindingSnapshot> load_keybinding_state(ProcessDatabase& database);

/// The overrides, by the revision of their last change, then update time, then id.
DbResult<std::vector<KeybindingOverride>> load_keybinding_overrides(sqlite::Connection& connection);
/// The singleton row's revision; a missing row is the no-rows error.
DbResult<int64_t> keybinding_state_revision(sqlite::Connection& connection);

DbResult<void> upsert_keybinding_override(std::string_view command_id, std::string_view key_combo,
                                          sqlite::Connection& connection, uint64_t revision);
DbResult<void> disable_keybinding_override(std::string_view command_id,
                                           sqlite::Connection& connection, uint64_t revision);
DbResult<void> delete_keybinding_override(std::string_view command_id,
                                          sqlite::Connection& connection);
DbResult<void> clear_keybinding_overrides(sqlite::Connection& connection);

// The changes of the settings commands. Each runs in one immediate transaction, is
// refused with a `ValidationError` when the store's revision is not `expected_revision`,
// raises the revision by one (also when nothing else changes) and returns the new snapshot.

DbResult<KeybindingSnapshot> set_keybinding_override(ProcessDatabase& database,
                                                     std::string_view command_id,
                                                     std::string_view key_combo,
                                                     uint64_t expected_revision);
DbResult<KeybindingSnapshot> disable_keybinding(ProcessDatabase& database,
                                                std::string_view command_id,
                                                uint64_t expected_revision);
DbResult<KeybindingSnapshot> reset_keybinding_override(ProcessDatabase& database,
                                                       std::string_view command_id,
                                                       uint64_t expected_revision);
DbResult<KeybindingSnapshot> reset_all_keybinding_overrides(ProcessDatabase& database,
                                                            uint64_t expected_revision);

/// The snapshot the settings commands show (revision and overrides, read consistently).
inline DbResult<KeybindingSnapshot> get_keybinding_snapshot(ProcessDatabase& database) {
  return load_keybinding_state(database);
}

/// The overrides alone, under the handle without a transaction.
DbResult<std::vector<KeybindingOverride>> get_keybinding_overrides(ProcessDatabase& database);

}  // namespace plax
