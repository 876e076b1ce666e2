#include "todo_db/timer_lifecycle.hpp"

#include <fmt/format.h>

#include "todo_db/coordination_ids.hpp"

namespace plax::agent_channels {

namespace {

#define SCHEDULED "cancelled_at IS NULL AND fired_at IS NULL AND paused_at IS NULL"

AgentResult<int64_t> changed(sqlite::Result<int64_t> result) {
  if (!result) return std::unexpected(map_agent_channels_sql_error(result.error()));
  return *result;
}

struct OwnerCheck {
  std::string actor_id;
};

// The checks made before the store is locked.
AgentResult<OwnerCheck> check_owner_arguments(int64_t project_id, std::string_view actor_id,
                                              int64_t timer_id) {
  if (project_id < 1) {
    return std::unexpected(AgentChannelsError::invalid_input("project_id must be greater than 0"));
  }
  auto actor = validate_actor_id("actor_id", actor_id);
  if (!actor) return std::unexpected(actor.error());
  if (timer_id < 1) {
    return std::unexpected(AgentChannelsError::invalid_input("timer_id must be greater than 0"));
  }
  return OwnerCheck{std::move(*actor)};
}

// Inside the write frame: true when the actor owns the pending timer, false when there is no
// such pending timer, an error for a stranger.
AgentResult<bool> owns_pending_timer(sqlite::Connection& c, int64_t project_id,
                                     const std::string& actor, int64_t timer_id) {
  if (auto exists = require_actor(c, actor); !exists) return std::unexpected(exists.error());
  auto owner = pending_timer_owner(c, project_id, timer_id);
  if (!owner) return std::unexpected(owner.error());
  if (!*owner) return false;
  if (**owner != actor) {
    return std::unexpected(AgentChannelsError::invalid_input(fmt::format(
        "timer_id '{}' is owned by actor_id '{}', not '{}'", timer_id, **owner, actor)));
  }
  return true;
}

template <typename Step>
AgentResult<bool> owner_operation(AgentChannelsStore& store, int64_t project_id,
                                  std::string_view actor_id, int64_t timer_id, Step&& step) {
  auto checked = check_owner_arguments(project_id, actor_id, timer_id);
  if (!checked) return std::unexpected(checked.error());
  return with_agent_write_transaction(store, [&](sqlite::Connection& c) -> AgentResult<bool> {
    auto owns = owns_pending_timer(c, project_id, checked->actor_id, timer_id);
    if (!owns || !*owns) return owns;
    return step(c, checked->actor_id);
  });
}

}  // namespace

AgentResult<TimerRecord> timer_create(AgentChannelsStore& store,
                                      const TimerCreateRequest& request) {
  return with_agent_write_transaction(
      store, [&](sqlite::Connection& c) -> AgentResult<TimerRecord> {
        if (auto exists = require_actor(c, request.owner_actor_id); !exists) {
          return std::unexpected(exists.error());
        }
        auto inserted = changed(c.execute(
            "INSERT INTO timers (project_id, owner_actor_id, body, metadata, repeat_every_ms, "
            "due_at) "
            "VALUES (?1, ?2, ?3, ?4, ?6, strftime('%Y-%m-%dT%H:%M:%fZ', julianday('now') + "
            "(?5 / 86400000.0)))",
            request.project_id, request.owner_actor_id, request.body, request.metadata,
            request.delay_ms, request.repeat_every_ms));
        if (!inserted) return std::unexpected(inserted.error());
        const int64_t id = c.last_insert_rowid();
        auto record = timer_by_id(c, id);
        if (!record) return std::unexpected(record.error());
        if (!*record) {
          return std::unexpected(AgentChannelsError::internal(
              fmt::format("timer_id '{}' disappeared after timer_set", id)));
        }
        return std::move(**record);
      });
}

AgentResult<bool> timer_pause(AgentChannelsStore& store, int64_t project_id,
                              std::string_view actor_id, int64_t timer_id) {
  return owner_operation(
      store, project_id, actor_id, timer_id,
      [&](sqlite::Connection& c, const std::string& actor) -> AgentResult<bool> {
        auto record = timer_by_id(c, timer_id);
        if (!record) return std::unexpected(record.error());
        if (!*record || (*record)->pause) return false;
        auto rows = changed(c.execute(
            "UPDATE timers SET paused_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
            "paused_remaining_ms = MAX(0, CAST((julianday(due_at) - julianday('now')) * "
            "86400000.0 AS INTEGER)) WHERE id = ?1 AND project_id = ?2 AND owner_actor_id = ?3 "
            "AND " SCHEDULED,
            timer_id, project_id, actor));
        if (!rows) return std::unexpected(rows.error());
        return *rows > 0;
      });
}

AgentResult<bool> timer_resume(AgentChannelsStore& store, int64_t project_id,
                               std::string_view actor_id, int64_t timer_id) {
  return owner_operation(
      store, project_id, actor_id, timer_id,
      [&](sqlite::Connection& c, const std::string& actor) -> AgentResult<bool> {
        auto record = timer_by_id(c, timer_id);
        if (!record) return std::unexpected(record.error());
        if (!*record || !(*record)->pause) return false;
        auto rows = changed(c.execute(
            "UPDATE timers SET due_at = strftime('%Y-%m-%dT%H:%M:%fZ', julianday('now') + "
            "(?4 / 86400000.0)), paused_at = NULL, paused_remaining_ms = NULL WHERE id = ?1 AND "
            "project_id = ?2 AND owner_actor_id = ?3 AND cancelled_at IS NULL AND fired_at IS "
            "NULL AND paused_at IS NOT NULL",
            timer_id, project_id, actor, static_cast<int64_t>((*record)->pause->remaining_ms)));
        if (!rows) return std::unexpected(rows.error());
        return *rows > 0;
      });
}

AgentResult<bool> timer_cancel(AgentChannelsStore& store, int64_t project_id,
                               std::string_view actor_id, int64_t timer_id) {
  return owner_operation(
      store, project_id, actor_id, timer_id,
      [&](sqlite::Connection& c, const std::string& actor) -> AgentResult<bool> {
        auto rows = changed(c.execute(
            "UPDATE timers SET cancelled_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), paused_at = "
            "NULL, paused_remaining_ms = NULL WHERE id = ?1 AND project_id = ?2 AND "
            "owner_actor_id = ?3 AND cancelled_at IS NULL AND (fired_at IS NULL OR EXISTS ("
            "SELECT 1 FROM timer_delivery_outbox o WHERE o.timer_id = timers.id AND o.status IN "
            "('pending', 'attempted')))",
            timer_id, project_id, actor));
        if (!rows) return std::unexpected(rows.error());
        if (*rows == 0) return false;
        auto settled = changed(c.execute(
            "UPDATE timer_delivery_outbox SET status = CASE status WHEN 'attempted' THEN "
            "'uncertain' ELSE 'undelivered' END, reason = CASE status WHEN 'attempted' THEN "
            "'cancelled_after_attempt' ELSE 'cancelled' END, payload = '{}', delivery_text = NULL "
            "WHERE timer_id = ?1 AND status IN ('pending', 'attempted')",
            timer_id));
        if (!settled) return std::unexpected(settled.error());
        if (auto pruned = prune_settled_outbox_rows(c); !pruned) {
          return std::unexpected(pruned.error());
        }
        return true;
      });
}

AgentResult<bool> reschedule_timer(AgentChannelsStore& store, int64_t timer_id) {
  if (timer_id < 1) {
    return std::unexpected(AgentChannelsError::invalid_input("timer_id must be greater than 0"));
  }
  return with_agent_write_transaction(
      store, [&](sqlite::Connection& c) { return reschedule_timer_on(c, timer_id); });
}

AgentResult<std::optional<int64_t>> next_timer_due_in_ms(AgentChannelsStore& store) {
  return with_agent_connection(
      store, [](sqlite::Connection& c) -> AgentResult<std::optional<int64_t>> {
        auto due = c.query_scalar<std::optional<int64_t>>(
            "SELECT MAX(0, CAST(ROUND((julianday(MIN(t.due_at)) - julianday('now')) * 86400000) "
            "AS INTEGER)) FROM timers t WHERE t." SCHEDULED
            " AND (t.repeat_every_ms IS NULL OR NOT EXISTS (SELECT 1 FROM timer_delivery_outbox o "
            "WHERE o.timer_id = t.id AND o.status IN ('pending', 'attempted'))) AND (SELECT "
            "COUNT(*) FROM timer_delivery_outbox WHERE status IN ('pending', 'attempted')) < ?1",
            kOutboxOpenCapacity);
        if (!due) return std::unexpected(map_agent_channels_sql_error(due.error()));
        return *due;
      });
}

AgentResult<std::vector<TimerRecord>> scan_idle_timers(AgentChannelsStore& store,
                                                       int64_t after_id) {
  return with_agent_connection(
      store, [&](sqlite::Connection& c) -> AgentResult<std::vector<TimerRecord>> {
        auto rows = c.query_all(
            "SELECT " + std::string(kTimerColumns) +
                " FROM timers WHERE " SCHEDULED
                " AND instr(metadata, ?1) > 0 AND id > ?2 ORDER BY id LIMIT ?3",
            [](const sqlite::Statement& row) {
              return std::make_pair(row.column<int64_t>(0), timer_from_row(row));
            },
            std::string_view("\"_plax_idle_trigger\""), after_id,
            static_cast<int64_t>(kIdleScanPage));
        if (!rows) return std::unexpected(map_agent_channels_sql_error(rows.error()));
        std::vector<TimerRecord> timers;
        for (auto& [id, record] : *rows) {
          if (!record) {
            if (auto snoozed = snooze_unreadable_timer(c, id, record.error()); !snoozed) {
              return std::unexpected(snoozed.error());
            }
            continue;
          }
          record->pause.reset();
          timers.push_back(std::move(*record));
        }
        return timers;
      });
}

}  // namespace plax::agent_channels
