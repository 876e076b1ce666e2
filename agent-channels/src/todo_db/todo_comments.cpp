#include "todo_db/todo_comments.hpp"

#include <fmt/format.h>

#include <optional>

#include "project_sync/sync_identity.hpp"
#include "todo_db/coordination_ids.hpp"
#include "todo_db/todo_field_rules.hpp"
#include "todo_db/todo_write_frame.hpp"
#include "todo_db/todo_write_reads.hpp"

namespace plax::agent_channels {

namespace {

AgentResult<void> sql_done(const sqlite::Result<int64_t>& result) {
  if (!result) return std::unexpected(map_agent_channels_sql_error(result.error()));
  return {};
}

// The argument checks of every comment write: the two ids, the body when one is given, the
// actor. Returns the trimmed actor id.
AgentResult<std::string> check_comment_arguments(int64_t project_id, std::string_view id_field,
                                                 int64_t id, std::optional<std::string_view> body,
                                                 std::string_view actor_id) {
  if (auto ok = require_positive_id("project_id", project_id); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = require_positive_id(id_field, id); !ok) return std::unexpected(ok.error());
  if (body) {
    if (auto ok = validate_todo_body(*body, true); !ok) return std::unexpected(ok.error());
  }
  return validate_write_actor_id(actor_id);
}

}  // namespace

AgentResult<int64_t> read_comment_todo_id(sqlite::Connection& connection, int64_t project_id,
                                          int64_t comment_id) {
  auto todo_id = connection.query_optional<int64_t>(
      "SELECT c.todo_id FROM todo_comments c JOIN todos t ON t.id = c.todo_id "
      "WHERE t.project_id = ?1 AND c.id = ?2",
      project_id, comment_id);
  if (!todo_id) return std::unexpected(map_agent_channels_sql_error(todo_id.error()));
  if (!*todo_id) {
    return std::unexpected(
        AgentChannelsError::not_found(fmt::format("todo comment {} was not found", comment_id)));
  }
  return **todo_id;
}

AgentResult<TodoCommentAck> todo_comment_create(AgentChannelsStore& store, int64_t project_id,
                                                int64_t todo_id, std::string_view body,
                                                std::string_view actor_id) {
  return with_todo_store_lock(store, [&](sqlite::Connection& c) -> AgentResult<TodoCommentAck> {
    auto actor = check_comment_arguments(project_id, "todo_id", todo_id, body, actor_id);
    if (!actor) return std::unexpected(actor.error());
    return run_todo_transaction(
        c, "todo_comment_create", [&](sqlite::Connection& tx) -> AgentResult<TodoCommentAck> {
          if (auto exists = require_actor(tx, *actor); !exists)
            return std::unexpected(exists.error());
          {
            WritePhaseTimer timer(TodoWritePhase::PrewriteRereads);
            if (auto found = todo_exists_in_project(tx, project_id, todo_id); !found) {
              return std::unexpected(found.error());
            }
          }
          if (auto ok = sql_done(tx.execute(
                  "INSERT INTO todo_comments (todo_id, author, body, updated_by_actor_id, "
                  "created_at, "
                  "updated_at) VALUES (?1, ?2, ?3, ?2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
                  "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
                  todo_id, *actor, body));
              !ok) {
            return std::unexpected(ok.error());
          }
          const int64_t comment_id = tx.last_insert_rowid();
          if (auto ok = assign_sync_id(tx, SyncEntityKind::TodoComment, comment_id); !ok) {
            return std::unexpected(ok.error());
          }
          if (auto ok = mark_todo_changed(tx, project_id, todo_id); !ok) {
            return std::unexpected(ok.error());
          }
          return TodoCommentAck{project_id, todo_id, comment_id};
        });
  });
}

AgentResult<TodoCommentAck> todo_comment_update(AgentChannelsStore& store, int64_t project_id,
                                                int64_t comment_id, std::string_view body,
                                                std::string_view actor_id) {
  return with_todo_store_lock(store, [&](sqlite::Connection& c) -> AgentResult<TodoCommentAck> {
    auto actor = check_comment_arguments(project_id, "comment_id", comment_id, body, actor_id);
    if (!actor) return std::unexpected(actor.error());
    return run_todo_transaction(
        c, "todo_comment_update", [&](sqlite::Connection& tx) -> AgentResult<TodoCommentAck> {
          if (auto exists = require_actor(tx, *actor); !exists)
            return std::unexpected(exists.error());
          auto todo_id = read_comment_todo_id(tx, project_id, comment_id);
          if (!todo_id) return std::unexpected(todo_id.error());
          if (auto ok = sql_done(tx.execute(
                  "UPDATE todo_comments SET sync_gen = sync_gen + 1, body = ?2, "
                  "updated_by_actor_id = ?3, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                  "WHERE id = ?1",
                  comment_id, body, *actor));
              !ok) {
            return std::unexpected(ok.error());
          }
          if (auto ok = mark_todo_changed(tx, project_id, *todo_id); !ok) {
            return std::unexpected(ok.error());
          }
          return TodoCommentAck{project_id, *todo_id, comment_id};
        });
  });
}

AgentResult<TodoCommentAck> todo_comment_delete(AgentChannelsStore& store, int64_t project_id,
                                                int64_t comment_id, std::string_view actor_id) {
  return with_todo_store_lock(store, [&](sqlite::Connection& c) -> AgentResult<TodoCommentAck> {
    auto actor =
        check_comment_arguments(project_id, "comment_id", comment_id, std::nullopt, actor_id);
    if (!actor) return std::unexpected(actor.error());
    return run_todo_transaction(
        c, "todo_comment_delete", [&](sqlite::Connection& tx) -> AgentResult<TodoCommentAck> {
          if (auto exists = require_actor(tx, *actor); !exists)
            return std::unexpected(exists.error());
          auto todo_id = read_comment_todo_id(tx, project_id, comment_id);
          if (!todo_id) return std::unexpected(todo_id.error());
          if (auto ok =
                  capture_sync_tombstone(tx, project_id, SyncEntityKind::TodoComment, comment_id);
              !ok) {
            return std::unexpected(ok.error());
          }
          if (auto ok = sql_done(tx.execute("DELETE FROM todo_comments WHERE id = ?1", comment_id));
              !ok) {
            return std::unexpected(ok.error());
          }
          if (auto ok = mark_todo_changed(tx, project_id, *todo_id); !ok) {
            return std::unexpected(ok.error());
          }
          return TodoCommentAck{project_id, *todo_id, comment_id};
        });
  });
}

}  // namespace plax::agent_channels
