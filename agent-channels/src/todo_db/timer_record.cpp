#include "todo_db/timer_record.hpp"

#include <fmt/format.h>

#include <mutex>
#include <set>

#include "common/log.hpp"
#include "db/checked_columns.hpp"

namespace plax::agent_channels {

namespace {

constexpr std::string_view kTooSmall = "number too small to fit in target type";

sqlite::Result<std::optional<uint64_t>> read_optional_unsigned(const sqlite::Statement& row,
                                                               int index) {
  auto value = db_columns::read_optional_int64(row, index);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::optional<uint64_t>{};
  if (**value < 0) return std::unexpected(column_conversion_error(index, kTooSmall));
  return std::optional<uint64_t>{static_cast<uint64_t>(**value)};
}

}  // namespace

nlohmann::ordered_json metadata_object_from_text(std::string_view text) {
  auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return nlohmann::ordered_json::object();
  return value;
}

sqlite::Result<TimerRecord> timer_from_row(const sqlite::Statement& row) {
  TimerRecord record;
  auto metadata = db_columns::read_text(row, 4);
  if (!metadata) return std::unexpected(metadata.error());
  auto paused_at = db_columns::read_optional_text(row, 8);
  if (!paused_at) return std::unexpected(paused_at.error());
  auto remaining = db_columns::read_optional_int64(row, 9);
  if (!remaining) return std::unexpected(remaining.error());
  if (*remaining && **remaining < 0) return std::unexpected(column_conversion_error(9, kTooSmall));
  if (paused_at->has_value() != remaining->has_value()) {
    return std::unexpected(column_conversion_error(
        9, fmt::format("invalid pending timer lifecycle: paused_at and paused_remaining_ms must "
                       "both be set or both be NULL (paused_at={}, paused_remaining_ms={})",
                       paused_at->has_value(), remaining->has_value())));
  }
  if (*paused_at) record.pause = TimerPause{**paused_at, static_cast<uint64_t>(**remaining)};

  auto id = db_columns::read_int64(row, 0);
  if (!id) return std::unexpected(id.error());
  record.id = *id;
  auto project = db_columns::read_int64(row, 1);
  if (!project) return std::unexpected(project.error());
  record.project_id = *project;
  std::string* texts[] = {&record.owner_actor_id, &record.body};
  for (int i = 0; i < 2; ++i) {
    auto value = db_columns::read_text(row, i + 2);
    if (!value) return std::unexpected(value.error());
    *texts[i] = std::move(*value);
  }
  record.metadata = metadata_object_from_text(*metadata);
  auto created = db_columns::read_text(row, 5);
  if (!created) return std::unexpected(created.error());
  record.created_at = std::move(*created);
  auto due = db_columns::read_text(row, 6);
  if (!due) return std::unexpected(due.error());
  record.due_at = std::move(*due);
  auto repeat = read_optional_unsigned(row, 7);
  if (!repeat) return std::unexpected(repeat.error());
  record.repeat_every_ms = *repeat;
  auto fire_count = read_optional_unsigned(row, 10);
  if (!fire_count) return std::unexpected(fire_count.error());
  if (!*fire_count) return std::unexpected(db_columns::invalid_column_type(row, 10));
  record.fire_count = **fire_count;
  auto last_fired = db_columns::read_optional_text(row, 11);
  if (!last_fired) return std::unexpected(last_fired.error());
  record.last_fired_at = std::move(*last_fired);
  return record;
}

sqlite::Result<RepeatingTimerOwnerRow> repeating_timer_owner_from_row(
    const sqlite::Statement& row) {
  RepeatingTimerOwnerRow result;
  auto id = db_columns::read_int64(row, 0);
  if (!id) return std::unexpected(id.error());
  result.timer_id = *id;
  std::string texts[4];
  for (int i = 0; i < 4; ++i) {
    auto value = db_columns::read_text(row, i + 1);
    if (!value) return std::unexpected(value.error());
    texts[i] = std::move(*value);
  }
  result.owner_actor_id = std::move(texts[0]);
  result.timer_metadata = metadata_object_from_text(texts[1]);
  result.agent_metadata = metadata_object_from_text(texts[2]);
  result.agent_last_seen_at = std::move(texts[3]);
  return result;
}

AgentResult<std::optional<TimerRecord>> timer_by_id(sqlite::Connection& connection,
                                                    int64_t timer_id) {
  auto rows =
      connection.query_all("SELECT " + std::string(kTimerColumns) + " FROM timers WHERE id = ?1",
                           timer_from_row, timer_id);
  if (!rows) return std::unexpected(map_agent_channels_sql_error(rows.error()));
  if (rows->empty()) return std::optional<TimerRecord>{};
  if (!rows->front()) return std::unexpected(map_agent_channels_sql_error(rows->front().error()));
  return std::optional<TimerRecord>{std::move(*rows->front())};
}

AgentResult<std::optional<std::string>> pending_timer_owner(sqlite::Connection& connection,
                                                            int64_t project_id, int64_t timer_id) {
  auto owner = connection.query_optional<std::string>(
      "SELECT owner_actor_id FROM timers t WHERE t.id = ?1 AND t.project_id = ?2 "
      "AND t.cancelled_at IS NULL AND (t.fired_at IS NULL OR EXISTS (SELECT 1 FROM "
      "timer_delivery_outbox o WHERE o.timer_id = t.id AND o.status IN ('pending', 'attempted')))",
      timer_id, project_id);
  if (!owner) return std::unexpected(map_agent_channels_sql_error(owner.error()));
  return std::move(*owner);
}

AgentResult<void> prune_settled_outbox_rows(sqlite::Connection& connection) {
  auto pruned = connection.execute(
      "DELETE FROM timer_delivery_outbox WHERE status NOT IN ('pending', 'attempted') AND id NOT "
      "IN (SELECT id FROM timer_delivery_outbox WHERE status NOT IN ('pending', 'attempted') "
      "ORDER BY id DESC LIMIT ?1)",
      kSettledOutboxHistory);
  if (!pruned) return std::unexpected(map_agent_channels_sql_error(pruned.error()));
  return {};
}

AgentResult<bool> reschedule_timer_on(sqlite::Connection& connection, int64_t timer_id) {
  auto moved = connection.execute(
      "UPDATE timers SET due_at = strftime('%Y-%m-%dT%H:%M:%fZ', julianday(due_at) + "
      "(?2 / 86400000.0)) WHERE id = ?1 AND cancelled_at IS NULL AND fired_at IS NULL AND "
      "paused_at IS NULL",
      timer_id, kTimerSnoozeMs);
  if (!moved) return std::unexpected(map_agent_channels_sql_error(moved.error()));
  return *moved > 0;
}

AgentResult<void> snooze_unreadable_timer(sqlite::Connection& connection, int64_t timer_id,
                                          const sqlite::Error& error) {
  static std::mutex logged_mutex;
  static std::set<int64_t> logged;
  bool first = false;
  {
    std::lock_guard lock(logged_mutex);
    first = logged.insert(timer_id).second;
  }
  if (first) {
    log_info("Agent Channels", "Snoozing timer {} whose row cannot be read: {}", timer_id,
             error.display());
  }
  auto moved = reschedule_timer_on(connection, timer_id);
  if (!moved) return std::unexpected(moved.error());
  return {};
}

}  // namespace plax::agent_channels
