#include "todo_db/closing_timer_cancellation.hpp"

#include <fmt/format.h>

#include <optional>

#include "common/log.hpp"
#include "db/checked_columns.hpp"
#include "todo_db/timer_metadata.hpp"
#include "todo_db/timer_record.hpp"

namespace plax::agent_channels {

namespace {

// The columns the matching rules read. A row that fails the full reader's checks (a broken
// pause pair, a negative count) is matched on these as they are stored, so that one bad row
// neither escapes the clean-up nor rolls back the cancellation of every other timer.
struct TimerMatchColumns {
  int64_t id = 0;
  std::optional<int64_t> project_id;
  std::optional<std::string> owner_actor_id;
  nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
};

struct PendingTimerRow {
  TimerMatchColumns columns;
  std::optional<std::string> decode_error;
};

sqlite::Result<PendingTimerRow> pending_timer_row(const sqlite::Statement& row) {
  PendingTimerRow pending;
  auto id = db_columns::read_int64(row, 0);
  if (!id) return std::unexpected(id.error());
  pending.columns.id = *id;
  if (auto record = timer_from_row(row)) {
    pending.columns.project_id = record->project_id;
    pending.columns.owner_actor_id = std::move(record->owner_actor_id);
    pending.columns.metadata = std::move(record->metadata);
    return pending;
  } else {
    pending.decode_error = record.error().display();
  }
  if (auto project = db_columns::read_int64(row, 1)) pending.columns.project_id = *project;
  if (auto owner = db_columns::read_text(row, 2)) pending.columns.owner_actor_id = *owner;
  if (auto metadata = db_columns::read_text(row, 4)) {
    pending.columns.metadata = metadata_object_from_text(*metadata);
  }
  return pending;
}

bool matches(const TimerMatchColumns& timer, const ClosingSets& closing) {
  if (timer.project_id && closing.project_ids.contains(*timer.project_id)) return true;
  if (timer.owner_actor_id && closing.actor_ids.contains(*timer.owner_actor_id)) return true;
  if (closing.process_ids.empty()) return false;
  if (auto target = delivery_target_process_id(timer.id, timer.metadata);
      target && closing.process_ids.contains(*target)) {
    return true;
  }
  if (auto trigger = parse_idle_trigger_metadata(timer.id, timer.metadata)) {
    for (const auto* ids : {&trigger->process_ids, &trigger->already_idle_process_ids}) {
      for (int64_t id : *ids) {
        if (closing.process_ids.contains(id)) return true;
      }
    }
  }
  return false;
}

AgentResult<std::vector<int64_t>> cancel_matching_timers(sqlite::Connection& c,
                                                         const ClosingSets& closing) {
  auto rows = c.query_all("SELECT " + std::string(kTimerColumns) +
                              " FROM timers t WHERE t.cancelled_at IS NULL AND (t.fired_at IS "
                              "NULL OR EXISTS (SELECT 1 FROM timer_delivery_outbox o WHERE "
                              "o.timer_id = t.id AND o.status IN ('pending', 'attempted'))) "
                              "ORDER BY t.id",
                          pending_timer_row);
  if (!rows) return std::unexpected(map_agent_channels_sql_error(rows.error()));
  std::vector<int64_t> matched;
  for (auto& row : *rows) {
    if (!row) return std::unexpected(map_agent_channels_sql_error(row.error()));
    if (!matches(row->columns, closing)) continue;
    if (row->decode_error) {
      log_info("Agent Channels",
               "Cancelling timer {} of a closing process whose row cannot be read: {}",
               row->columns.id, *row->decode_error);
    }
    matched.push_back(row->columns.id);
  }

  std::vector<int64_t> cancelled;
  for (int64_t id : matched) {
    auto changed = c.execute(
        "UPDATE timers SET cancelled_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), paused_at = "
        "NULL, paused_remaining_ms = NULL WHERE id = ?1 AND cancelled_at IS NULL AND (fired_at "
        "IS NULL OR EXISTS (SELECT 1 FROM timer_delivery_outbox o WHERE o.timer_id = timers.id "
        "AND o.status IN ('pending', 'attempted')))",
        id);
    if (!changed) return std::unexpected(map_agent_channels_sql_error(changed.error()));
    if (*changed == 0) continue;
    auto settled = c.execute(
        "UPDATE timer_delivery_outbox SET status = CASE status WHEN 'attempted' THEN "
        "'uncertain' ELSE 'undelivered' END, reason = CASE status WHEN 'attempted' THEN "
        "'cancelled_after_attempt' ELSE 'cancelled' END, payload = '{}', delivery_text = NULL "
        "WHERE timer_id = ?1 AND status IN ('pending', 'attempted')",
        id);
    if (!settled) return std::unexpected(map_agent_channels_sql_error(settled.error()));
    cancelled.push_back(id);
  }
  if (auto pruned = prune_settled_outbox_rows(c); !pruned) return std::unexpected(pruned.error());
  return cancelled;
}

}  // namespace

ClosingSets closing_sets(std::span<const int64_t> project_ids, std::span<const int64_t> process_ids,
                         std::span<const std::string> actor_ids) {
  ClosingSets sets;
  for (int64_t id : project_ids) {
    if (id > 0) sets.project_ids.insert(id);
  }
  for (int64_t id : process_ids) {
    if (id > 0) sets.process_ids.insert(id);
  }
  sets.actor_ids.insert(actor_ids.begin(), actor_ids.end());
  return sets;
}

std::expected<ClosingTimerCancellation, std::string> cancel_timers_for_closing_processes(
    ClosingCleanupRuntime& runtime, AgentChannelsStore* store, std::span<const int64_t> project_ids,
    std::span<const int64_t> process_ids, std::span<const std::string> actor_ids) {
  const ClosingSets closing = closing_sets(project_ids, process_ids, actor_ids);
  ClosingTimerCancellation result;
  if (closing.empty()) return result;
  // Before the store is locked: no new work for these projects gets past their gates.
  for (int64_t project_id : closing.project_ids) runtime.close_project_gate(project_id);
  if (store == nullptr) return result;

  auto cancelled = with_agent_write_transaction(
      *store, [&](sqlite::Connection& c) { return cancel_matching_timers(c, closing); });
  if (!cancelled) {
    return std::unexpected(fmt::format("failed to cancel timers for closing processes: {}",
                                       cancelled.error().display()));
  }
  result.cancelled_timer_ids = std::move(*cancelled);
  runtime.forget_timer_ids(result.cancelled_timer_ids);
  result.cancelled_in_memory_deliveries = runtime.cancel_queued_deliveries(closing);
  if (!result.cancelled_timer_ids.empty()) runtime.publish_timer_state_changed();
  return result;
}

}  // namespace plax::agent_channels
