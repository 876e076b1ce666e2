#include "project_sync/sync_identity.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "common/uuid_v4.hpp"

namespace plax::agent_channels {

namespace {

template <typename T>
AgentResult<T> mapped(sqlite::Result<T> result) {
  if (!result) return std::unexpected(map_agent_channels_sql_error(std::move(result.error())));
  return std::move(*result);
}

AgentResult<void> mapped(sqlite::Result<int64_t> result) {
  if (!result) return std::unexpected(map_agent_channels_sql_error(std::move(result.error())));
  return {};
}

struct SyncState {
  std::optional<std::string> sync_id;
  int64_t sync_gen = 0;
  int64_t synced_gen = 0;
  int64_t sync_revision = 0;
  std::optional<std::string> todo_sync_id;
  int64_t sync_last_push_at = 0;
};

std::string state_query(SyncEntityKind kind) {
  switch (kind) {
    case SyncEntityKind::Todo:
      return "SELECT sync_id, sync_gen, synced_gen, sync_revision, NULL, 0 FROM todos WHERE id = "
             "?1";
    case SyncEntityKind::TodoComment:
      return "SELECT c.sync_id, c.sync_gen, c.synced_gen, c.sync_revision, t.sync_id, 0 "
             "FROM todo_comments c LEFT JOIN todos t ON t.id = c.todo_id WHERE c.id = ?1";
    case SyncEntityKind::Scratchpad:
      return "SELECT sync_id, sync_gen, synced_gen, sync_revision, NULL, sync_last_push_at "
             "FROM scratchpad_entry WHERE id = ?1";
  }
  return {};
}

AgentResult<std::optional<SyncState>> read_sync_state(sqlite::Connection& connection,
                                                      SyncEntityKind kind, int64_t id) {
  auto rows = mapped(connection.query_all(
      state_query(kind),
      [](const sqlite::Statement& row) {
        return SyncState{row.column<std::optional<std::string>>(0),
                         row.column_int64(1),
                         row.column_int64(2),
                         row.column_int64(3),
                         row.column<std::optional<std::string>>(4),
                         row.column_int64(5)};
      },
      id));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<SyncState>{};
  return std::optional<SyncState>(std::move(rows->front()));
}

}  // namespace

AgentResult<void> assign_sync_id(sqlite::Connection& connection, SyncEntityKind kind, int64_t id) {
  return mapped(connection.execute(
      fmt::format("UPDATE {} SET sync_id = ?1 WHERE id = ?2", sync_entity_table(kind)),
      new_uuid_v4(), id));
}

AgentResult<void> capture_sync_tombstone(sqlite::Connection& connection, int64_t project_id,
                                         SyncEntityKind kind, int64_t id) {
  auto state = read_sync_state(connection, kind, id);
  if (!state) return std::unexpected(state.error());
  if (!*state) return {};
  const SyncState& row = **state;
  bool known = row.sync_revision != 0;
  if (!known) {
    auto pending = mapped(connection.query_optional<int64_t>(
        "SELECT 1 FROM sync_outbox WHERE project_id = ?1 AND entity_kind = ?2 AND sync_id = ?3 "
        "AND kind = 'create' LIMIT 1",
        project_id, sync_entity_kind_word(kind), row.sync_id));
    if (!pending) return std::unexpected(pending.error());
    known = pending->has_value();
  }
  if (!known) return {};
  return mapped(connection.execute(
      "INSERT INTO sync_tombstones (project_id, entity_kind, sync_id, sync_gen, synced_gen, "
      "sync_revision, todo_sync_id, sync_last_push_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      project_id, sync_entity_kind_word(kind), row.sync_id, row.sync_gen + 1, row.synced_gen,
      row.sync_revision, row.todo_sync_id, row.sync_last_push_at));
}

AgentResult<void> capture_comment_tombstones(sqlite::Connection& connection, int64_t project_id,
                                             int64_t todo_id) {
  auto comments = mapped(connection.query_all(
      "SELECT id FROM todo_comments WHERE todo_id = ?1 ORDER BY id ASC",
      [](const sqlite::Statement& row) { return row.column_int64(0); }, todo_id));
  if (!comments) return std::unexpected(comments.error());
  for (int64_t comment_id : *comments) {
    if (auto captured =
            capture_sync_tombstone(connection, project_id, SyncEntityKind::TodoComment, comment_id);
        !captured) {
      return captured;
    }
  }
  return capture_sync_tombstone(connection, project_id, SyncEntityKind::Todo, todo_id);
}

AgentResult<void> rekey_sync_identity(sqlite::Connection& connection, int64_t project_id,
                                      SyncEntityKind kind, int64_t id) {
  if (kind == SyncEntityKind::Todo) {
    if (auto captured = capture_comment_tombstones(connection, project_id, id); !captured) {
      return captured;
    }
    auto comments = mapped(connection.query_all(
        "SELECT id FROM todo_comments WHERE todo_id = ?1 ORDER BY id ASC",
        [](const sqlite::Statement& row) { return row.column_int64(0); }, id));
    if (!comments) return std::unexpected(comments.error());
    for (int64_t comment_id : *comments) {
      if (auto rekeyed = mapped(connection.execute(
              "UPDATE todo_comments SET sync_id = ?1, sync_gen = 1, synced_gen = 0, "
              "sync_revision = 0 WHERE id = ?2",
              new_uuid_v4(), comment_id));
          !rekeyed) {
        return rekeyed;
      }
    }
  } else if (auto captured = capture_sync_tombstone(connection, project_id, kind, id); !captured) {
    return captured;
  }
  const std::string extra = kind == SyncEntityKind::Scratchpad ? ", sync_last_push_at = 0" : "";
  return mapped(connection.execute(
      fmt::format("UPDATE {} SET sync_id = ?1, sync_gen = 0, synced_gen = 0, sync_revision = 0{} "
                  "WHERE id = ?2",
                  sync_entity_table(kind), extra),
      new_uuid_v4(), id));
}

}  // namespace plax::agent_channels
