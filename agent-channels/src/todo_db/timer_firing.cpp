#include "todo_db/timer_firing.hpp"

#include "db/checked_columns.hpp"

namespace plax::agent_channels {

namespace {

#define NOW_PLUS_INTERVAL "strftime('%Y-%m-%dT%H:%M:%fZ', julianday('now') + (?2 / 86400000.0))"
#define FIRED_COUNTERS \
  "fire_count = fire_count + 1, last_fired_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"
#define NOT_DONE "cancelled_at IS NULL AND fired_at IS NULL"

constexpr std::string_view kFireOneShot =
    "UPDATE timers SET fired_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), paused_at = NULL, "
    "paused_remaining_ms = NULL, " FIRED_COUNTERS " WHERE id = ?1 AND " NOT_DONE;
constexpr std::string_view kFirePausedRepeating =
    "UPDATE timers SET due_at = " NOW_PLUS_INTERVAL
    ", paused_at = NULL, paused_remaining_ms = NULL, " FIRED_COUNTERS " WHERE id = ?1 AND " NOT_DONE
    " AND paused_at IS NOT NULL";
constexpr std::string_view kFireRepeating =
    "UPDATE timers SET due_at = " NOW_PLUS_INTERVAL ", " FIRED_COUNTERS
    " WHERE id = ?1 AND " NOT_DONE " AND paused_at IS NULL";
// The next point of the grid due_at + n * interval (n >= 1) that lies after now.
constexpr std::string_view kFireRepeatingCatchUp =
    "UPDATE timers SET due_at = strftime('%Y-%m-%dT%H:%M:%fZ', julianday(due_at) + ((1 + CAST(MAX("
    "0, ROUND((julianday('now') - julianday(due_at)) * 86400000)) AS INTEGER) / ?2) * ?2) / "
    "86400000.0), " FIRED_COUNTERS " WHERE id = ?1 AND " NOT_DONE " AND paused_at IS NULL";

constexpr std::string_view kOpenRows =
    "SELECT COUNT(*) FROM timer_delivery_outbox WHERE status IN ('pending', 'attempted')";

AgentResult<bool> has_open_occurrence(sqlite::Connection& c, int64_t timer_id) {
  auto open = c.query_scalar<int64_t>(
      "SELECT EXISTS (SELECT 1 FROM timer_delivery_outbox WHERE timer_id = ?1 AND status IN "
      "('pending', 'attempted'))",
      timer_id);
  if (!open) return std::unexpected(map_agent_channels_sql_error(open.error()));
  return *open != 0;
}

}  // namespace

std::string fired_timer_payload(const FiredTimer& fired) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["timer_id"] = fired.timer_id;
  payload["project_id"] = fired.project_id;
  payload["owner_actor_id"] = fired.owner_actor_id;
  payload["body"] = fired.body;
  payload["metadata"] = fired.metadata;
  payload["due_at"] = fired.due_at;
  return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

FiredTimer fired_timer_from_record(const TimerRecord& record, int64_t occurrence_id) {
  return FiredTimer{record.id,       record.project_id, record.owner_actor_id, record.body,
                    record.metadata, record.due_at,     occurrence_id};
}

sqlite::Result<std::pair<FiredTimer, std::optional<std::string>>> pending_outbox_row(
    const sqlite::Statement& row) {
  auto id = db_columns::read_int64(row, 0);
  if (!id) return std::unexpected(id.error());
  auto payload_text = db_columns::read_text(row, 1);
  if (!payload_text) return std::unexpected(payload_text.error());
  auto payload = nlohmann::ordered_json::parse(*payload_text, nullptr, false);
  FiredTimer fired;
  try {
    if (payload.is_array() && payload.size() == 7) {
      fired = FiredTimer{payload[0].get<int64_t>(),
                         payload[1].get<int64_t>(),
                         payload[2].get<std::string>(),
                         payload[3].get<std::string>(),
                         payload[4],
                         payload[5].get<std::string>(),
                         std::nullopt};
    } else if (payload.is_object()) {
      fired.timer_id = payload.at("timer_id").get<int64_t>();
      fired.project_id = payload.at("project_id").get<int64_t>();
      fired.owner_actor_id = payload.at("owner_actor_id").get<std::string>();
      fired.body = payload.at("body").get<std::string>();
      fired.metadata = payload.at("metadata");
      fired.due_at = payload.at("due_at").get<std::string>();
    } else {
      return std::unexpected(
          column_conversion_error(1, "invalid type: expected struct FiredTimer"));
    }
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(column_conversion_error(1, error.what()));
  }
  fired.delivery_occurrence_id = *id;
  auto text = db_columns::read_optional_text(row, 2);
  if (!text) return std::unexpected(text.error());
  return std::make_pair(std::move(fired), std::move(*text));
}

AgentResult<bool> fire_timer_into_outbox(sqlite::Connection& connection, const TimerRecord& timer,
                                         bool catch_up) {
  auto open = connection.query_scalar<int64_t>(kOpenRows);
  if (!open) return std::unexpected(map_agent_channels_sql_error(open.error()));
  if (*open >= kOutboxOpenCapacity) return false;

  sqlite::Result<int64_t> moved = 0;
  if (!timer.repeat_every_ms) {
    moved = connection.execute(kFireOneShot, timer.id);
  } else {
    const auto interval = static_cast<int64_t>(*timer.repeat_every_ms);
    std::string_view update = timer.pause ? kFirePausedRepeating
                              : catch_up  ? kFireRepeatingCatchUp
                                          : kFireRepeating;
    moved = connection.execute(update, timer.id, interval);
  }
  if (!moved) return std::unexpected(map_agent_channels_sql_error(moved.error()));
  if (*moved == 0) return false;

  auto inserted =
      connection.execute("INSERT INTO timer_delivery_outbox (timer_id, payload) VALUES (?1, ?2)",
                         timer.id, fired_timer_payload(fired_timer_from_record(timer, 0)));
  if (!inserted) return std::unexpected(map_agent_channels_sql_error(inserted.error()));
  return true;
}

AgentResult<std::vector<FiredTimer>> fire_due_timers(AgentChannelsStore& store, uint64_t limit) {
  return with_agent_write_transaction(
      store, [&](sqlite::Connection& c) -> AgentResult<std::vector<FiredTimer>> {
        auto rows = c.query_all(
            "SELECT " + std::string(kTimerColumns) +
                " FROM timers t WHERE t.cancelled_at IS NULL AND t.fired_at IS NULL AND "
                "t.paused_at IS NULL AND (t.repeat_every_ms IS NULL OR NOT EXISTS (SELECT 1 FROM "
                "timer_delivery_outbox o WHERE o.timer_id = t.id AND o.status IN ('pending', "
                "'attempted'))) AND t.due_at <= strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                "ORDER BY t.due_at, t.id LIMIT ?1",
            [](const sqlite::Statement& row) {
              return std::make_pair(row.column<int64_t>(0), timer_from_row(row));
            },
            static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX)));
        if (!rows) return std::unexpected(map_agent_channels_sql_error(rows.error()));
        std::vector<FiredTimer> fired;
        for (auto& [id, record] : *rows) {
          if (!record) {
            if (auto snoozed = snooze_unreadable_timer(c, id, record.error()); !snoozed) {
              return std::unexpected(snoozed.error());
            }
            continue;
          }
          auto done = fire_timer_into_outbox(c, *record, true);
          if (!done) return std::unexpected(done.error());
          if (*done) fired.push_back(fired_timer_from_record(*record, c.last_insert_rowid()));
        }
        return fired;
      });
}

AgentResult<std::optional<FiredTimer>> fire_timer(AgentChannelsStore& store, int64_t timer_id) {
  if (timer_id < 1) {
    return std::unexpected(AgentChannelsError::invalid_input("timer_id must be greater than 0"));
  }
  return with_agent_write_transaction(
      store, [&](sqlite::Connection& c) -> AgentResult<std::optional<FiredTimer>> {
        auto record = timer_by_id(c, timer_id);
        if (!record) {
          const AgentChannelsError& error = record.error();
          if (error.kind() != AgentChannelsError::Kind::Sql ||
              error.sql_error().code != SQLITE_MISMATCH) {
            return std::unexpected(error);
          }
          // A row that cannot be read is snoozed rather than failing every idle pass.
          if (auto snoozed = snooze_unreadable_timer(c, timer_id, record.error().sql_error());
              !snoozed) {
            return std::unexpected(snoozed.error());
          }
          return std::optional<FiredTimer>{};
        }
        if (!*record || (*record)->pause) return std::optional<FiredTimer>{};
        // One occurrence at a time: the idle path never fires over an open one.
        auto open = has_open_occurrence(c, timer_id);
        if (!open) return std::unexpected(open.error());
        if (*open) return std::optional<FiredTimer>{};
        auto done = fire_timer_into_outbox(c, **record, false);
        if (!done) return std::unexpected(done.error());
        if (!*done) return std::optional<FiredTimer>{};
        return std::optional<FiredTimer>{fired_timer_from_record(**record, c.last_insert_rowid())};
      });
}

}  // namespace plax::agent_channels
