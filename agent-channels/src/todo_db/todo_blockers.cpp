#include "todo_db/todo_blockers.hpp"

#include <fmt/format.h>

#include <set>
#include <vector>

#include "todo_db/coordination_ids.hpp"
#include "todo_db/todo_write_frame.hpp"
#include "todo_db/todo_write_reads.hpp"

namespace plax::agent_channels {

namespace {

// The checks of every blocker write, then its transaction under the label.
template <typename Body>
AgentResult<TodoBlockerAck> blocker_write(AgentChannelsStore& store, std::string_view label,
                                          int64_t project_id, int64_t todo_id,
                                          std::span<const int64_t> blocker_ids,
                                          std::string_view actor_id, Body&& body) {
  return with_todo_store_lock(store, [&](sqlite::Connection& c) -> AgentResult<TodoBlockerAck> {
    if (auto ok = require_positive_id("project_id", project_id); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = require_positive_id("todo_id", todo_id); !ok) return std::unexpected(ok.error());
    for (int64_t blocker_id : blocker_ids) {
      if (auto ok = require_positive_id("todo_id", blocker_id); !ok) {
        return std::unexpected(ok.error());
      }
    }
    auto actor = validate_write_actor_id(actor_id);
    if (!actor) return std::unexpected(actor.error());
    return run_todo_transaction(
        c, label, [&](sqlite::Connection& tx) -> AgentResult<TodoBlockerAck> {
          if (auto exists = require_actor(tx, *actor); !exists)
            return std::unexpected(exists.error());
          if (auto todo =
                  read_todo_for_write(tx, project_id, todo_id, *actor, TodoWriteColumns::None);
              !todo) {
            return std::unexpected(todo.error());
          }
          if (auto done = body(tx); !done) return std::unexpected(done.error());
          return TodoBlockerAck{project_id, todo_id};
        });
  });
}

}  // namespace

AgentResult<void> check_todo_blocker_cycle(sqlite::Connection& connection, int64_t project_id,
                                           int64_t todo_id, std::span<const int64_t> blocker_ids) {
  for (int64_t blocker_id : blocker_ids) {
    if (blocker_id == todo_id) {
      return std::unexpected(
          AgentChannelsError::invalid_input(fmt::format("todo {} cannot block itself", todo_id)));
    }
    auto project = connection.query_optional<int64_t>("SELECT project_id FROM todos WHERE id = ?1",
                                                      blocker_id);
    if (!project) return std::unexpected(map_agent_channels_sql_error(project.error()));
    if (!*project) {
      return std::unexpected(
          AgentChannelsError::not_found(fmt::format("blocker todo {} was not found", blocker_id)));
    }
    if (**project != project_id) {
      return std::unexpected(AgentChannelsError::invalid_input(
          fmt::format("blocker todo {} must belong to project {}", blocker_id, project_id)));
    }
    // UNION (not UNION ALL) adds each id once, so a cycle already stored cannot loop.
    auto cycle = connection.query_optional<int64_t>(
        "WITH RECURSIVE blocker_graph(id) AS ("
        "SELECT blocker_id FROM todo_blockers WHERE todo_id = ?1 "
        "UNION SELECT tb.blocker_id FROM todo_blockers tb "
        "JOIN blocker_graph ON tb.todo_id = blocker_graph.id) "
        "SELECT 1 FROM blocker_graph WHERE id = ?2 LIMIT 1",
        blocker_id, todo_id);
    if (!cycle) return std::unexpected(map_agent_channels_sql_error(cycle.error()));
    if (*cycle) {
      return std::unexpected(AgentChannelsError::invalid_input(
          fmt::format("adding blocker todo {} would create a cycle", blocker_id)));
    }
  }
  return {};
}

AgentResult<TodoBlockerAck> todo_add_blocker(AgentChannelsStore& store, int64_t project_id,
                                             int64_t todo_id, int64_t blocker_id,
                                             std::string_view actor_id) {
  const int64_t blockers[] = {blocker_id};
  return blocker_write(
      store, "todo_add_blocker", project_id, todo_id, blockers, actor_id,
      [&](sqlite::Connection& tx) -> AgentResult<void> {
        if (auto ok = check_todo_blocker_cycle(tx, project_id, todo_id, blockers); !ok) return ok;
        auto inserted =
            tx.execute("INSERT OR IGNORE INTO todo_blockers (todo_id, blocker_id) VALUES (?1, ?2)",
                       todo_id, blocker_id);
        if (!inserted) return std::unexpected(map_agent_channels_sql_error(inserted.error()));
        if (*inserted == 0) return {};
        return mark_todo_changed(tx, project_id, todo_id);
      });
}

AgentResult<TodoBlockerAck> todo_remove_blocker(AgentChannelsStore& store, int64_t project_id,
                                                int64_t todo_id, int64_t blocker_id,
                                                std::string_view actor_id) {
  const int64_t blockers[] = {blocker_id};
  return blocker_write(store, "todo_remove_blocker", project_id, todo_id, blockers, actor_id,
                       [&](sqlite::Connection& tx) -> AgentResult<void> {
                         auto deleted = tx.execute(
                             "DELETE FROM todo_blockers WHERE todo_id = ?1 AND blocker_id = ?2",
                             todo_id, blocker_id);
                         if (!deleted)
                           return std::unexpected(map_agent_channels_sql_error(deleted.error()));
                         if (*deleted == 0) return {};
                         return mark_todo_changed(tx, project_id, todo_id);
                       });
}

AgentResult<TodoBlockerAck> todo_set_blockers(AgentChannelsStore& store, int64_t project_id,
                                              int64_t todo_id, std::span<const int64_t> blocker_ids,
                                              std::string_view actor_id) {
  // The ids are checked in the caller's order, then used once each in ascending order.
  const std::set<int64_t> ordered(blocker_ids.begin(), blocker_ids.end());
  const std::vector<int64_t> ascending(ordered.begin(), ordered.end());
  return blocker_write(
      store, "todo_set_blockers", project_id, todo_id, blocker_ids, actor_id,
      [&](sqlite::Connection& tx) -> AgentResult<void> {
        if (auto ok = check_todo_blocker_cycle(tx, project_id, todo_id, ascending); !ok) return ok;
        auto cleared = tx.execute("DELETE FROM todo_blockers WHERE todo_id = ?1", todo_id);
        if (!cleared) return std::unexpected(map_agent_channels_sql_error(cleared.error()));
        auto insert = tx.prepare("INSERT INTO todo_blockers (todo_id, blocker_id) VALUES (?1, ?2)");
        if (!insert) return std::unexpected(map_agent_channels_sql_error(insert.error()));
        for (int64_t blocker_id : ascending) {
          sqlite::Result<void> ran = insert->reset();
          if (ran) ran = insert->bind_all(todo_id, blocker_id);
          if (ran) ran = insert->run();
          if (!ran) return std::unexpected(map_agent_channels_sql_error(ran.error()));
        }
        return mark_todo_changed(tx, project_id, todo_id);
      });
}

}  // namespace plax::agent_channels
