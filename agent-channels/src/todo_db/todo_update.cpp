#include "todo_db/todo_update.hpp"

#include "common/unicode_text.hpp"
#include "project_sync/sync_identity.hpp"
#include "todo_db/coordination_ids.hpp"
#include "todo_db/todo_field_rules.hpp"
#include "todo_db/todo_status.hpp"
#include "todo_db/todo_write_frame.hpp"
#include "todo_db/todo_write_reads.hpp"

namespace plax::agent_channels {

namespace {

template <typename T>
AgentResult<std::optional<T>> optional_rule(const std::optional<std::string>& value, auto&& rule) {
  if (!value) return std::optional<T>{};
  auto checked = rule(*value);
  if (!checked) return std::unexpected(checked.error());
  return std::optional<T>(T(*checked));
}

struct EncodedTags {
  TagList list;
  std::string json;
};

AgentResult<std::optional<EncodedTags>> encode_optional_tags(
    const std::optional<std::vector<std::string>>& tags) {
  auto normalized = normalize_optional_tags(tags);
  if (!normalized) return std::unexpected(normalized.error());
  if (!*normalized) return std::optional<EncodedTags>{};
  auto json = encode_tag_list(**normalized);
  if (!json) return std::unexpected(json.error());
  return std::optional<EncodedTags>(EncodedTags{std::move(**normalized), std::move(*json)});
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

AgentResult<std::string> check_external_id(std::string_view value) {
  const std::string_view trimmed = text::trim_white_space(value);
  if (trimmed.empty()) {
    return std::unexpected(AgentChannelsError::invalid_input("external_id cannot be empty"));
  }
  if (trimmed.size() > kMaxExternalIdBytes) {
    return std::unexpected(
        AgentChannelsError::invalid_input("external_id must be at most 512 bytes"));
  }
  for (size_t pos = 0; pos < trimmed.size();) {
    const text::DecodedChar c = text::decode_utf8_at(trimmed, pos);
    if (c.valid && is_control(c.code_point)) {
      return std::unexpected(
          AgentChannelsError::invalid_input("external_id cannot contain control characters"));
    }
    pos += c.length;
  }
  return std::string(trimmed);
}

AgentResult<void> sql_result(const sqlite::Result<int64_t>& result) {
  if (!result) return std::unexpected(map_agent_channels_sql_error(result.error()));
  return {};
}

}  // namespace

AgentResult<TodoUpdateOutcome> todo_update(sqlite::Connection& connection, int64_t project_id,
                                           int64_t todo_id, const TodoUpdateRequest& request,
                                           std::string_view actor_id) {
  if (auto ok = require_positive_id("project_id", project_id); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = require_positive_id("todo_id", todo_id); !ok) return std::unexpected(ok.error());
  auto title = optional_rule<std::string>(request.title, normalize_todo_title);
  if (!title) return std::unexpected(title.error());
  auto body = optional_rule<std::string>(
      request.body, [](std::string_view b) { return validate_todo_body(b, false); });
  if (!body) return std::unexpected(body.error());
  auto priority = optional_rule<std::string>(request.priority, normalize_todo_priority);
  if (!priority) return std::unexpected(priority.error());
  auto status = optional_rule<std::string>(request.status, normalize_todo_status);
  if (!status) return std::unexpected(status.error());
  auto tags = encode_optional_tags(request.tags);
  if (!tags) return std::unexpected(tags.error());
  auto actor = validate_write_actor_id(actor_id);
  if (!actor) return std::unexpected(actor.error());
  if (!*title && !*body && !*priority && !*status && !*tags) {
    return std::unexpected(
        AgentChannelsError::invalid_input("at least one todo update field is required"));
  }

  return run_todo_transaction(
      connection, "todo_update", [&](sqlite::Connection& tx) -> AgentResult<TodoUpdateOutcome> {
        if (auto exists = require_actor(tx, *actor); !exists)
          return std::unexpected(exists.error());
        auto current =
            read_todo_for_write(tx, project_id, todo_id, *actor, TodoWriteColumns::Fields);
        if (!current) return std::unexpected(current.error());
        TodoUpdateOutcome outcome{{}, project_id, todo_id, false, false};
        outcome.status_changed = *status && **status != current->status;
        if (outcome.status_changed && **status == "completed") {
          if (auto clear = check_incomplete_blockers(tx, project_id, todo_id); !clear) {
            return std::unexpected(clear.error());
          }
        }
        const bool same = (!*title || **title == current->title) &&
                          (!*body || **body == current->body) &&
                          (!*priority || **priority == current->priority) &&
                          !outcome.status_changed && (!*tags || (*tags)->list == current->tags);
        if (same) return outcome;
        if (outcome.status_changed) {
          auto dependents = list_todo_dependents(tx, project_id, todo_id);
          if (!dependents) return std::unexpected(dependents.error());
          outcome.affected_todo_ids = std::move(*dependents);
        }
        std::optional<std::string> tags_json;
        if (*tags) tags_json = (*tags)->json;
        auto updated = tx.execute(
            "UPDATE todos SET sync_gen = sync_gen + 1, title = COALESCE(?3, title), "
            "body = COALESCE(?4, body), priority = COALESCE(?5, priority), "
            "status = COALESCE(?6, status), tags = COALESCE(?7, tags), " +
                completed_at_assignment("?6") +
                ", updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                "WHERE project_id = ?1 AND id = ?2",
            project_id, todo_id, *title, *body, *priority, *status, tags_json);
        if (auto ok = sql_result(updated); !ok) return std::unexpected(ok.error());
        outcome.changed = true;
        return outcome;
      });
}

AgentResult<TodoUpsertOutcome> todo_upsert_by_external_id(
    sqlite::Connection& connection, int64_t project_id, std::string_view external_id,
    std::string_view title, std::string_view body, std::string_view priority,
    const std::optional<std::vector<std::string>>& tags, std::string_view on_existing,
    std::string_view actor_id) {
  if (auto ok = require_positive_id("project_id", project_id); !ok) {
    return std::unexpected(ok.error());
  }
  auto external = check_external_id(external_id);
  if (!external) return std::unexpected(external.error());
  auto clean_title = normalize_todo_title(title);
  if (!clean_title) return std::unexpected(clean_title.error());
  if (auto ok = validate_todo_body(body, false); !ok) return std::unexpected(ok.error());
  auto clean_priority = normalize_todo_priority(priority);
  if (!clean_priority) return std::unexpected(clean_priority.error());
  auto clean_tags = encode_optional_tags(tags);
  if (!clean_tags) return std::unexpected(clean_tags.error());
  auto mode = parse_on_existing(on_existing);
  if (!mode) return std::unexpected(mode.error());
  auto actor = validate_write_actor_id(actor_id);
  if (!actor) return std::unexpected(actor.error());

  return run_todo_transaction(
      connection, "todo_upsert_by_external_id",
      [&](sqlite::Connection& tx) -> AgentResult<TodoUpsertOutcome> {
        if (auto exists = require_actor(tx, *actor); !exists) {
          return std::unexpected(exists.error());
        }
        TodoUpsertOutcome outcome{*external, project_id, 0, false, false};
        auto found = tx.query_optional<int64_t>(
            "SELECT id FROM todos WHERE project_id = ?1 AND external_id = ?2 LIMIT 1", project_id,
            *external);
        if (!found) return std::unexpected(map_agent_channels_sql_error(found.error()));
        if (!*found) {
          auto inserted = tx.execute(
              "INSERT INTO todos (project_id, external_id, title, body, priority, tags, "
              "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
              "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
              project_id, *external, *clean_title, body, *clean_priority,
              *clean_tags ? (*clean_tags)->json : std::string("[]"));
          if (auto ok = sql_result(inserted); !ok) return std::unexpected(ok.error());
          outcome.todo_id = tx.last_insert_rowid();
          if (auto assigned = assign_sync_id(tx, SyncEntityKind::Todo, outcome.todo_id);
              !assigned) {
            return std::unexpected(assigned.error());
          }
          outcome.created = true;
          return outcome;
        }
        outcome.todo_id = **found;
        if (*mode == OnExisting::Skip) return outcome;
        auto current =
            read_todo_for_write(tx, project_id, outcome.todo_id, *actor, TodoWriteColumns::Fields);
        if (!current) return std::unexpected(current.error());
        if (*clean_title == current->title && body == current->body &&
            *clean_priority == current->priority &&
            (!*clean_tags || (*clean_tags)->list == current->tags)) {
          return outcome;
        }
        std::optional<std::string> tags_json;
        if (*clean_tags) tags_json = (*clean_tags)->json;
        auto updated = tx.execute(
            "UPDATE todos SET sync_gen = sync_gen + 1, title = ?3, body = ?4, priority = ?5, "
            "tags = COALESCE(?6, tags), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
            "WHERE project_id = ?1 AND id = ?2",
            project_id, outcome.todo_id, *clean_title, body, *clean_priority, tags_json);
        if (auto ok = sql_result(updated); !ok) return std::unexpected(ok.error());
        outcome.updated = true;
        return outcome;
      });
}

}  // namespace plax::agent_channels
