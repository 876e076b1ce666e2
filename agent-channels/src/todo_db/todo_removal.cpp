#include "todo_db/todo_removal.hpp"

#include "project_sync/sync_identity.hpp"
#include "todo_db/coordination_ids.hpp"
#include "todo_db/todo_write_frame.hpp"
#include "todo_db/todo_write_reads.hpp"

namespace plax::agent_channels {

namespace {

AgentResult<void> sql_done(const sqlite::Result<int64_t>& result) {
  if (!result) return std::unexpected(map_agent_channels_sql_error(result.error()));
  return {};
}

// The first steps of both writes: the actor, the todo and its lock, the dependents, and the
// removal of the todo's lease whoever holds it.
AgentResult<std::vector<int64_t>> release_todo(sqlite::Connection& tx, int64_t project_id,
                                               int64_t todo_id, std::string_view actor) {
  if (auto exists = require_actor(tx, actor); !exists) return std::unexpected(exists.error());
  if (auto todo = read_todo_for_write(tx, project_id, todo_id, actor, TodoWriteColumns::None);
      !todo) {
    return std::unexpected(todo.error());
  }
  auto dependents = list_todo_dependents(tx, project_id, todo_id);
  if (!dependents) return std::unexpected(dependents.error());
  if (auto ok =
          sql_done(tx.execute("DELETE FROM lock_leases WHERE project_id = ?1 AND lock_key = ?2",
                              project_id, todo_lock_key(todo_id)));
      !ok) {
    return std::unexpected(ok.error());
  }
  return dependents;
}

}  // namespace

AgentResult<TodoDeleteAck> todo_delete(AgentChannelsStore& store, int64_t project_id,
                                       int64_t todo_id, std::string_view actor_id) {
  return with_todo_store_lock(store, [&](sqlite::Connection& c) -> AgentResult<TodoDeleteAck> {
    if (auto ok = require_positive_id("project_id", project_id); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = require_positive_id("todo_id", todo_id); !ok) return std::unexpected(ok.error());
    auto actor = validate_write_actor_id(actor_id);
    if (!actor) return std::unexpected(actor.error());
    return run_todo_transaction(
        c, "todo_delete", [&](sqlite::Connection& tx) -> AgentResult<TodoDeleteAck> {
          auto dependents = release_todo(tx, project_id, todo_id, *actor);
          if (!dependents) return std::unexpected(dependents.error());
          if (auto ok = capture_comment_tombstones(tx, project_id, todo_id); !ok) {
            return std::unexpected(ok.error());
          }
          // The foreign keys take the comments and every blocker link on either side with it.
          if (auto ok = sql_done(tx.execute("DELETE FROM todos WHERE project_id = ?1 AND id = ?2",
                                            project_id, todo_id));
              !ok) {
            return std::unexpected(ok.error());
          }
          return TodoDeleteAck{project_id, todo_id, std::move(*dependents)};
        });
  });
}

AgentResult<TodoTransferAck> todo_transfer(AgentChannelsStore& store, int64_t project_id,
                                           int64_t todo_id, int64_t target_project_id,
                                           std::string_view actor_id) {
  // The transfer's own scope covers the whole write, lock included.
  return with_todo_write_timing("todo_transfer", [&] {
    return with_todo_store_lock(store, [&](sqlite::Connection& c) -> AgentResult<TodoTransferAck> {
      if (auto ok = require_positive_id("project_id", project_id); !ok) {
        return std::unexpected(ok.error());
      }
      if (auto ok = require_positive_id("todo_id", todo_id); !ok) {
        return std::unexpected(ok.error());
      }
      if (auto ok = require_positive_id("project_id", target_project_id); !ok) {
        return std::unexpected(ok.error());
      }
      auto actor = validate_write_actor_id(actor_id);
      if (!actor) return std::unexpected(actor.error());
      if (target_project_id == project_id) {
        return std::unexpected(
            AgentChannelsError::invalid_input("target_project_id must differ from project_id"));
      }
      return run_todo_transaction(
          c, "todo_transfer", [&](sqlite::Connection& tx) -> AgentResult<TodoTransferAck> {
            auto dependents = release_todo(tx, project_id, todo_id, *actor);
            if (!dependents) return std::unexpected(dependents.error());
            if (auto ok = sql_done(tx.execute(
                    "DELETE FROM todo_blockers WHERE todo_id = ?1 OR blocker_id = ?1", todo_id));
                !ok) {
              return std::unexpected(ok.error());
            }
            auto mark = tx.prepare(
                "UPDATE todos SET sync_gen = sync_gen + 1, "
                "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE project_id = ?1 AND id = "
                "?2");
            if (!mark) return std::unexpected(map_agent_channels_sql_error(mark.error()));
            for (int64_t dependent : *dependents) {
              sqlite::Result<void> ran = mark->reset();
              if (ran) ran = mark->bind_all(project_id, dependent);
              if (ran) ran = mark->run();
              if (!ran) return std::unexpected(map_agent_channels_sql_error(ran.error()));
            }
            if (auto ok = rekey_sync_identity(tx, project_id, SyncEntityKind::Todo, todo_id); !ok) {
              return std::unexpected(ok.error());
            }
            if (auto ok = sql_done(
                    tx.execute("UPDATE todos SET sync_gen = sync_gen + 1, project_id = ?3, "
                               "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                               "WHERE project_id = ?1 AND id = ?2",
                               project_id, todo_id, target_project_id));
                !ok) {
              return std::unexpected(ok.error());
            }
            return TodoTransferAck{project_id, todo_id, target_project_id, std::move(*dependents)};
          });
    });
  });
}

}  // namespace plax::agent_channels
