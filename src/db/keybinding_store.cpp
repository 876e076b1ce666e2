#include "db/keybinding_store.hpp"

#include <fmt/format.h>

#include <limits>

#include "db/checked_columns.hpp"

namespace plax {

namespace {

constexpr std::string_view kNegativeRevision = "Keybinding revision must be non-negative";

sqlite::Result<KeybindingOverride> map_override(const sqlite::Statement& row) {
  using namespace db_columns;
  KeybindingOverride entry;
  auto command_id = read_text(row, 0);
  if (!command_id) return std::unexpected(command_id.error());
  entry.command_id = std::move(*command_id);
  auto key_combo = read_text(row, 1);
  if (!key_combo) return std::unexpected(key_combo.error());
  entry.key_combo = std::move(*key_combo);
  auto disabled = read_bool(row, 2);
  if (!disabled) return std::unexpected(disabled.error());
  entry.is_disabled = *disabled;
  auto updated_at = read_text(row, 3);
  if (!updated_at) return std::unexpected(updated_at.error());
  entry.updated_at = std::move(*updated_at);
  return entry;
}

DbResult<uint64_t> checked_revision(sqlite::Connection& connection) {
  auto revision = keybinding_state_revision(connection);
  if (!revision) return std::unexpected(revision.error());
  if (*revision < 0)
    return std::unexpected(ProcessDatabaseError::validation(std::string(kNegativeRevision)));
  return static_cast<uint64_t>(*revision);
}

// A revision beyond the signed 64-bit range cannot be stored.
DbResult<int64_t> storable_revision(uint64_t revision) {
  if (revision > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::unexpected(ProcessDatabaseError(sqlite::Error{
        SQLITE_RANGE, fmt::format("revision {} is out of the integer range", revision)}));
  }
  return static_cast<int64_t>(revision);
}

DbResult<void> write_order_row(std::string_view command_id, sqlite::Connection& connection,
                               uint64_t revision) {
  auto sequence = storable_revision(revision);
  if (!sequence) return std::unexpected(sequence.error());
  auto written = connection.execute(
      "INSERT INTO keybinding_override_order (command_id, updated_sequence) VALUES (?1, ?2) "
      "ON CONFLICT (command_id) DO UPDATE SET updated_sequence = excluded.updated_sequence",
      command_id, *sequence);
  if (!written) return std::unexpected(written.error());
  return {};
}

// The change protocol shared by the four settings commands; `write` receives the new revision.
template <typename F>
DbResult<KeybindingSnapshot> change_keybindings(ProcessDatabase& database,
                                                uint64_t expected_revision, F&& write) {
  return with_process_database_transaction(
      database, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& connection) -> DbResult<KeybindingSnapshot> {
        auto ensured = connection.execute(
            "INSERT OR IGNORE INTO keybinding_state (singleton, revision) VALUES (1, 0)");
        if (!ensured) return std::unexpected(ensured.error());
        auto current = checked_revision(connection);
        if (!current) return std::unexpected(current.error());
        if (*current != expected_revision) {
          return std::unexpected(ProcessDatabaseError::validation(fmt::format(
              "Keybindings changed in another window (expected revision {}, current revision {}); "
              "reload and try again",
              expected_revision, *current)));
        }
        auto raised = connection.execute(
            "UPDATE keybinding_state SET revision = revision + 1 WHERE singleton = 1");
        if (!raised) return std::unexpected(raised.error());
        auto revision = checked_revision(connection);
        if (!revision) return std::unexpected(revision.error());
        if (auto written = write(connection, *revision); !written) {
          return std::unexpected(written.error());
        }
        auto overrides = load_keybinding_overrides(connection);
        if (!overrides) return std::unexpected(overrides.error());
        return KeybindingSnapshot{*revision, std::move(*overrides)};
      });
}

}  // namespace

nlohmann::json keybinding_snapshot_json(const KeybindingSnapshot& snapshot) {
  nlohmann::json overrides = nlohmann::json::array();
  for (const auto& entry : snapshot.overrides) {
    overrides.push_back({{"commandId", entry.command_id},
                         {"keyCombo", entry.key_combo},
                         {"isDisabled", entry.is_disabled},
                         {"updatedAt", entry.updated_at}});
  }
  return {{"revision", snapshot.revision}, {"overrides", std::move(overrides)}};
}

DbResult<KeybindingSnapshot> load_keybinding_state(ProcessDatabase& database) {
  return with_process_database_transaction(
      database, sqlite::TransactionKind::Deferred,
      [&](sqlite::Connection& connection) -> DbResult<KeybindingSnapshot> {
        auto revision = checked_revision(connection);
        if (!revision) return std::unexpected(revision.error());
        auto overrides = load_keybinding_overrides(connection);
        if (!overrides) return std::unexpected(overrides.error());
        return KeybindingSnapshot{*revision, std::move(*overrides)};
      });
}

DbResult<std::vector<KeybindingOverride>> load_keybinding_overrides(
    sqlite::Connection& connection) {
  auto statement = connection.prepare(
      "SELECT k.command_id, k.key_combo, k.is_disabled, k.updated_at "
      "FROM keybinding_overrides AS k "
      "LEFT JOIN keybinding_override_order AS o ON o.command_id = k.command_id "
      "ORDER BY COALESCE(o.updated_sequence, 0) ASC, julianday(k.updated_at) ASC, k.command_id "
      "ASC");
  if (!statement) return std::unexpected(statement.error());
  auto rows = db_columns::read_all_rows<KeybindingOverride>(*statement, map_override);
  if (!rows) return std::unexpected(rows.error());
  return std::move(*rows);
}

DbResult<int64_t> keybinding_state_revision(sqlite::Connection& connection) {
  auto revision =
      connection.query_scalar<int64_t>("SELECT revision FROM keybinding_state WHERE singleton = 1");
  if (!revision) return std::unexpected(revision.error());
  return *revision;
}

DbResult<void> upsert_keybinding_override(std::string_view command_id, std::string_view key_combo,
                                          sqlite::Connection& connection, uint64_t revision) {
  auto written = connection.execute(
      "INSERT INTO keybinding_overrides (command_id, key_combo, is_disabled, updated_at) "
      "VALUES (?1, ?2, 0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
      "ON CONFLICT (command_id) DO UPDATE SET key_combo = excluded.key_combo, is_disabled = 0, "
      "updated_at = excluded.updated_at",
      command_id, key_combo);
  if (!written) return std::unexpected(written.error());
  return write_order_row(command_id, connection, revision);
}

DbResult<void> disable_keybinding_override(std::string_view command_id,
                                           sqlite::Connection& connection, uint64_t revision) {
  // Disabling keeps the combination, so re-enabling can offer it again.
  auto written = connection.execute(
      "INSERT INTO keybinding_overrides (command_id, key_combo, is_disabled, updated_at) "
      "VALUES (?1, '', 1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
      "ON CONFLICT (command_id) DO UPDATE SET is_disabled = 1, updated_at = excluded.updated_at",
      command_id);
  if (!written) return std::unexpected(written.error());
  return write_order_row(command_id, connection, revision);
}

DbResult<void> delete_keybinding_override(std::string_view command_id,
                                          sqlite::Connection& connection) {
  auto order =
      connection.execute("DELETE FROM keybinding_override_order WHERE command_id = ?1", command_id);
  if (!order) return std::unexpected(order.error());
  auto entry =
      connection.execute("DELETE FROM keybinding_overrides WHERE command_id = ?1", command_id);
  if (!entry) return std::unexpected(entry.error());
  return {};
}

DbResult<void> clear_keybinding_overrides(sqlite::Connection& connection) {
  auto order = connection.execute("DELETE FROM keybinding_override_order");
  if (!order) return std::unexpected(order.error());
  auto entries = connection.execute("DELETE FROM keybinding_overrides");
  if (!entries) return std::unexpected(entries.error());
  return {};
}

DbResult<KeybindingSnapshot> set_keybinding_override(ProcessDatabase& database,
                                                     std::string_view command_id,
                                                     std::string_view key_combo,
                                                     uint64_t expected_revision) {
  return change_keybindings(
      database, expected_revision, [&](sqlite::Connection& connection, uint64_t revision) {
        return upsert_keybinding_override(command_id, key_combo, connection, revision);
      });
}

DbResult<KeybindingSnapshot> disable_keybinding(ProcessDatabase& database,
                                                std::string_view command_id,
                                                uint64_t expected_revision) {
  return change_keybindings(database, expected_revision,
                            [&](sqlite::Connection& connection, uint64_t revision) {
                              return disable_keybinding_override(command_id, connection, revision);
                            });
}

DbResult<KeybindingSnapshot> reset_keybinding_override(ProcessDatabase& database,
                                                       std::string_view command_id,
                                                       uint64_t expected_revision) {
  return change_keybindings(database, expected_revision,
                            [&](sqlite::Connection& connection, uint64_t) {
                              return delete_keybinding_override(command_id, connection);
                            });
}

DbResult<KeybindingSnapshot> reset_all_keybinding_overrides(ProcessDatabase& database,
                                                            uint64_t expected_revision) {
  return change_keybindings(database, expected_revision,
                            [&](sqlite::Connection& connection, uint64_t) {
                              return clear_keybinding_overrides(connection);
                            });
}

DbResult<std::vector<KeybindingOverride>> get_keybinding_overrides(ProcessDatabase& database) {
  return with_process_database(database, [&](sqlite::Connection& connection) {
    return load_keybinding_overrides(connection);
  });
}

}  // namespace plax
