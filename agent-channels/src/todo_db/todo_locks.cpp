#include "todo_db/todo_locks.hpp"

#include <fmt/format.h>

#include "todo_db/coordination_ids.hpp"
#include "todo_db/todo_write_frame.hpp"
#include "todo_db/todo_write_reads.hpp"

namespace plax::agent_channels {

namespace {

// The checks and the shared first steps of lock and unlock, then `finish` in the transaction.
template <typename Finish>
AgentResult<TodoLockAck> lock_write(AgentChannelsStore& store, std::string_view label,
                                    int64_t project_id, int64_t todo_id, std::string_view actor_id,
                                    std::optional<uint64_t> lease_ttl_seconds, Finish&& finish) {
  return with_todo_store_lock(store, [&](sqlite::Connection& c) -> AgentResult<TodoLockAck> {
    if (auto ok = require_positive_id("project_id", project_id); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = require_positive_id("todo_id", todo_id); !ok) return std::unexpected(ok.error());
    auto actor = validate_write_actor_id(actor_id);
    if (!actor) return std::unexpected(actor.error());
    const uint64_t ttl = lease_ttl_seconds.value_or(kDefaultTodoLeaseSeconds);
    if (ttl < 1 || ttl > kMaxTodoLeaseSeconds) {
      return std::unexpected(AgentChannelsError::invalid_input(
          fmt::format("lease_ttl_seconds must be between 1 and {}", kMaxTodoLeaseSeconds)));
    }
    return run_todo_transaction(c, label, [&](sqlite::Connection& tx) -> AgentResult<TodoLockAck> {
      if (auto exists = require_actor(tx, *actor); !exists) return std::unexpected(exists.error());
      auto swept = tx.execute(
          "DELETE FROM lock_leases WHERE expires_at <= strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
      if (!swept) return std::unexpected(map_agent_channels_sql_error(swept.error()));
      {
        WritePhaseTimer timer(TodoWritePhase::PrewriteRereads);
        if (auto found = todo_exists_in_project(tx, project_id, todo_id); !found) {
          return std::unexpected(found.error());
        }
      }
      auto owner = read_todo_lock_owner(tx, project_id, todo_id);
      if (!owner) return std::unexpected(owner.error());
      if (*owner && **owner != *actor) return std::unexpected(todo_locked_by(todo_id, **owner));
      if (auto done = finish(tx, *actor, static_cast<int64_t>(ttl)); !done) {
        return std::unexpected(done.error());
      }
      return TodoLockAck{project_id, todo_id};
    });
  });
}

}  // namespace

AgentResult<std::optional<std::string>> read_todo_lock_owner(sqlite::Connection& connection,
                                                             int64_t project_id, int64_t todo_id) {
  WritePhaseTimer timer(TodoWritePhase::LockOwnerReads);
  auto owner = connection.query_optional<std::string>(
      "SELECT owner_actor_id FROM lock_leases WHERE project_id = ?1 AND lock_key = ?2 "
      "AND expires_at > strftime('%Y-%m-%dT%H:%M:%fZ', 'now') LIMIT 1",
      project_id, todo_lock_key(todo_id));
  if (!owner) return std::unexpected(map_agent_channels_sql_error(owner.error()));
  return std::move(*owner);
}

AgentResult<TodoLockAck> todo_lock(AgentChannelsStore& store, int64_t project_id, int64_t todo_id,
                                   std::string_view actor_id,
                                   std::optional<uint64_t> lease_ttl_seconds) {
  return lock_write(
      store, "todo_lock", project_id, todo_id, actor_id, lease_ttl_seconds,
      [&](sqlite::Connection& tx, const std::string& actor, int64_t ttl) -> AgentResult<void> {
        auto written = tx.execute(
            "INSERT INTO lock_leases (project_id, lock_key, owner_actor_id, expires_at) "
            "VALUES (?1, ?2, ?3, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('+%d seconds', ?4))) "
            "ON CONFLICT(project_id, lock_key) DO UPDATE SET "
            "owner_actor_id = excluded.owner_actor_id, expires_at = excluded.expires_at",
            project_id, todo_lock_key(todo_id), actor, ttl);
        if (!written) return std::unexpected(map_agent_channels_sql_error(written.error()));
        return {};
      });
}

AgentResult<TodoLockAck> todo_unlock(AgentChannelsStore& store, int64_t project_id, int64_t todo_id,
                                     std::string_view actor_id) {
  return lock_write(
      store, "todo_unlock", project_id, todo_id, actor_id, std::nullopt,
      [&](sqlite::Connection& tx, const std::string& actor, int64_t) -> AgentResult<void> {
        auto deleted = tx.execute(
            "DELETE FROM lock_leases WHERE project_id = ?1 AND lock_key = ?2 "
            "AND owner_actor_id = ?3",
            project_id, todo_lock_key(todo_id), actor);
        if (!deleted) return std::unexpected(map_agent_channels_sql_error(deleted.error()));
        return {};
      });
}

}  // namespace plax::agent_channels
