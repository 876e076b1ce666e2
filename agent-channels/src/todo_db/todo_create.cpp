#include "todo_db/todo_create.hpp"

#include "project_sync/sync_identity.hpp"
#include "todo_db/coordination_ids.hpp"
#include "todo_db/todo_field_rules.hpp"
#include "todo_db/todo_write_frame.hpp"
#include "todo_db/todo_write_reads.hpp"

namespace plax::agent_channels {

AgentResult<TodoCreated> todo_create(AgentChannelsStore& store, int64_t project_id,
                                     std::string_view title, std::string_view body,
                                     std::string_view priority,
                                     const std::optional<std::vector<std::string>>& tags,
                                     std::string_view actor_id) {
  return with_todo_store_lock(store, [&](sqlite::Connection& c) -> AgentResult<TodoCreated> {
    if (auto ok = require_positive_id("project_id", project_id); !ok) {
      return std::unexpected(ok.error());
    }
    auto clean_title = normalize_todo_title(title);
    if (!clean_title) return std::unexpected(clean_title.error());
    if (auto ok = validate_todo_body(body, false); !ok) return std::unexpected(ok.error());
    auto clean_priority = normalize_todo_priority(priority);
    if (!clean_priority) return std::unexpected(clean_priority.error());
    std::string tags_text = "[]";
    if (tags) {
      auto normalized = normalize_tags(*tags, "tags");
      if (!normalized) return std::unexpected(normalized.error());
      auto encoded = encode_tag_list(*normalized);
      if (!encoded) return std::unexpected(encoded.error());
      tags_text = std::move(*encoded);
    }
    auto actor = validate_write_actor_id(actor_id);
    if (!actor) return std::unexpected(actor.error());

    return run_todo_transaction(
        c, "todo_create", [&](sqlite::Connection& tx) -> AgentResult<TodoCreated> {
          if (auto exists = require_actor(tx, *actor); !exists)
            return std::unexpected(exists.error());
          auto inserted = tx.execute(
              "INSERT INTO todos (project_id, title, body, priority, tags, created_at, updated_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
              "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
              project_id, *clean_title, body, *clean_priority, tags_text);
          if (!inserted) return std::unexpected(map_agent_channels_sql_error(inserted.error()));
          const int64_t todo_id = tx.last_insert_rowid();
          if (auto assigned = assign_sync_id(tx, SyncEntityKind::Todo, todo_id); !assigned) {
            return std::unexpected(assigned.error());
          }
          return TodoCreated{project_id, todo_id};
        });
  });
}

}  // namespace plax::agent_channels
