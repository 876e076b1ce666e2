#include "todo_db/todo_tags.hpp"

#include <algorithm>
#include <set>

#include "todo_db/coordination_ids.hpp"
#include "todo_db/tag_lists.hpp"
#include "todo_db/todo_field_rules.hpp"
#include "todo_db/todo_status.hpp"
#include "todo_db/todo_write_frame.hpp"
#include "todo_db/todo_write_reads.hpp"

namespace plax::agent_channels {

namespace {

enum class TagEdit { Add, Remove };

AgentResult<TodoTagAck> edit_tag(AgentChannelsStore& store, int64_t project_id, int64_t todo_id,
                                 std::string_view tag_text, std::string_view actor_id,
                                 TagEdit edit) {
  return with_todo_store_lock(store, [&](sqlite::Connection& c) -> AgentResult<TodoTagAck> {
    if (auto ok = require_positive_id("project_id", project_id); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = require_positive_id("todo_id", todo_id); !ok) return std::unexpected(ok.error());
    auto actor = validate_write_actor_id(actor_id);
    if (!actor) return std::unexpected(actor.error());
    auto tag = normalize_single_tag(tag_text);
    if (!tag) return std::unexpected(tag.error());
    // The calling operation's write-timing scope covers this write; it opens none of its own.
    return run_immediate_transaction(c, [&](sqlite::Connection& tx) -> AgentResult<TodoTagAck> {
      if (auto exists = require_actor(tx, *actor); !exists) return std::unexpected(exists.error());
      auto current = read_todo_for_write(tx, project_id, todo_id, *actor, TodoWriteColumns::Tags);
      if (!current) return std::unexpected(current.error());
      TodoTagAck ack{*tag, project_id, todo_id};
      const bool present = std::ranges::find(current->tags, *tag) != current->tags.end();
      TagList next;
      if (edit == TagEdit::Add) {
        if (present) return ack;
        current->tags.push_back(*tag);
        auto normalized = normalize_tags(current->tags, "tags");
        if (!normalized) return std::unexpected(normalized.error());
        next = std::move(*normalized);
      } else {
        if (!present) return ack;
        for (std::string& entry : current->tags) {
          if (entry != *tag) next.push_back(std::move(entry));
        }
      }
      auto json = encode_tag_list(next);
      if (!json) return std::unexpected(json.error());
      auto updated = tx.execute(
          "UPDATE todos SET sync_gen = sync_gen + 1, tags = ?3, "
          "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE project_id = ?1 AND id = ?2",
          project_id, todo_id, *json);
      if (!updated) return std::unexpected(map_agent_channels_sql_error(updated.error()));
      return ack;
    });
  });
}

AgentResult<TagList> normalize_given_tags(const std::optional<std::vector<std::string>>& tags,
                                          std::string_view field) {
  if (!tags) return TagList{};
  return normalize_tags(*tags, field);
}

// The ids of the todo's blockers that are not completed, ascending.
AgentResult<std::vector<int64_t>> incomplete_blocker_ids(sqlite::Connection& connection,
                                                         int64_t project_id, int64_t todo_id) {
  WritePhaseTimer timer(TodoWritePhase::PrewriteRereads);
  auto ids = connection.query_all(
      "SELECT tb.blocker_id FROM todo_blockers tb JOIN todos todo ON todo.id = tb.todo_id "
      "JOIN todos blocker ON blocker.id = tb.blocker_id WHERE todo.project_id = ?1 "
      "AND tb.todo_id = ?2 AND blocker.status <> 'completed' ORDER BY tb.blocker_id ASC",
      [](const sqlite::Statement& row) { return row.column_int64(0); }, project_id, todo_id);
  if (!ids) return std::unexpected(map_agent_channels_sql_error(ids.error()));
  return std::move(*ids);
}

}  // namespace

AgentResult<std::string> normalize_single_tag(std::string_view tag) {
  const std::string one[] = {std::string(tag)};
  auto normalized = normalize_tags(one, "tag");
  if (!normalized) return std::unexpected(normalized.error());
  if (normalized->empty()) {
    return std::unexpected(AgentChannelsError::invalid_input("tag must not be empty"));
  }
  return std::move(normalized->front());
}

AgentResult<TodoTagAck> todo_add_tag(AgentChannelsStore& store, int64_t project_id, int64_t todo_id,
                                     std::string_view tag, std::string_view actor_id) {
  return edit_tag(store, project_id, todo_id, tag, actor_id, TagEdit::Add);
}

AgentResult<TodoTagAck> todo_remove_tag(AgentChannelsStore& store, int64_t project_id,
                                        int64_t todo_id, std::string_view tag,
                                        std::string_view actor_id) {
  return edit_tag(store, project_id, todo_id, tag, actor_id, TagEdit::Remove);
}

AgentResult<TodoBatchUpdateAck> todo_batch_update(sqlite::Connection& connection,
                                                  int64_t project_id,
                                                  const TodoBatchUpdateRequest& request,
                                                  std::string_view actor_id) {
  if (auto ok = require_positive_id("project_id", project_id); !ok) {
    return std::unexpected(ok.error());
  }
  if (request.todo_ids.empty()) {
    return std::unexpected(AgentChannelsError::invalid_input("todo_ids cannot be empty"));
  }
  for (int64_t id : request.todo_ids) {
    if (auto ok = require_positive_id("todo_id", id); !ok) return std::unexpected(ok.error());
  }
  const std::set<int64_t> ids(request.todo_ids.begin(), request.todo_ids.end());
  std::optional<std::string> status;
  if (request.status) {
    auto normalized = normalize_todo_status(*request.status);
    if (!normalized) return std::unexpected(normalized.error());
    status = std::move(*normalized);
  }
  auto add = normalize_given_tags(request.add_tags, "add_tags");
  if (!add) return std::unexpected(add.error());
  auto remove_list = normalize_given_tags(request.remove_tags, "remove_tags");
  if (!remove_list) return std::unexpected(remove_list.error());
  const std::set<std::string> remove(remove_list->begin(), remove_list->end());
  const bool completing = status == "completed";
  auto actor = validate_write_actor_id(actor_id);
  if (!actor) return std::unexpected(actor.error());
  if (!status && add->empty() && remove.empty()) {
    return std::unexpected(
        AgentChannelsError::invalid_input("at least one batch update field is required"));
  }

  return run_todo_transaction(
      connection, "todo_batch_update",
      [&](sqlite::Connection& tx) -> AgentResult<TodoBatchUpdateAck> {
        if (auto exists = require_actor(tx, *actor); !exists) {
          return std::unexpected(exists.error());
        }
        std::set<int64_t> written;
        std::set<int64_t> affected;
        for (int64_t todo_id : ids) {
          auto current =
              read_todo_for_write(tx, project_id, todo_id, *actor, TodoWriteColumns::StatusAndTags);
          if (!current) return std::unexpected(current.error());
          std::optional<std::string> new_status;
          std::optional<std::string> new_tags;
          if (completing) {
            auto open = incomplete_blocker_ids(tx, project_id, todo_id);
            if (!open) return std::unexpected(open.error());
            const auto outside = std::ranges::count_if(
                *open, [&](int64_t blocker) { return !ids.contains(blocker); });
            if (outside > 0) return std::unexpected(incomplete_blockers_refusal(todo_id, outside));
          }
          if (status && *status != current->status) {
            auto dependents = list_todo_dependents(tx, project_id, todo_id);
            if (!dependents) return std::unexpected(dependents.error());
            affected.insert(dependents->begin(), dependents->end());
            new_status = *status;
          }
          if (!add->empty() || !remove.empty()) {
            TagList candidate = current->tags;
            candidate.insert(candidate.end(), add->begin(), add->end());
            std::erase_if(candidate, [&](const std::string& tag) { return remove.contains(tag); });
            auto normalized = normalize_tags(candidate, "tags");
            if (!normalized) return std::unexpected(normalized.error());
            if (*normalized != current->tags) {
              auto json = encode_tag_list(*normalized);
              if (!json) return std::unexpected(json.error());
              new_tags = std::move(*json);
            }
          }
          if (!new_status && !new_tags) continue;
          auto updated = tx.execute(
              "UPDATE todos SET sync_gen = sync_gen + 1, status = COALESCE(?3, status), "
              "tags = COALESCE(?4, tags), " +
                  completed_at_assignment("?3") +
                  ", updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                  "WHERE project_id = ?1 AND id = ?2",
              project_id, todo_id, new_status, new_tags);
          if (!updated) return std::unexpected(map_agent_channels_sql_error(updated.error()));
          written.insert(todo_id);
        }
        return TodoBatchUpdateAck{
            project_id, {written.begin(), written.end()}, {affected.begin(), affected.end()}};
      });
}

}  // namespace plax::agent_channels
