#include "todo_db/outbox_settlement.hpp"

#include "common/log.hpp"
#include "todo_db/timer_record.hpp"

namespace plax::agent_channels {

namespace {

#define SETTLE_COLUMNS "payload = '{}', delivery_text = NULL"

AgentResult<int64_t> changed(sqlite::Result<int64_t> result) {
  if (!result) return std::unexpected(map_agent_channels_sql_error(result.error()));
  return *result;
}

// One settling statement and the pruning of the settled history, in one transaction.
AgentResult<int64_t> settle_and_prune(AgentChannelsStore& store, auto&& statement) {
  return with_agent_write_transaction(store, [&](sqlite::Connection& c) -> AgentResult<int64_t> {
    auto rows = changed(statement(c));
    if (!rows) return std::unexpected(rows.error());
    if (auto pruned = prune_settled_outbox_rows(c); !pruned) {
      return std::unexpected(pruned.error());
    }
    return *rows;
  });
}

}  // namespace

std::string_view outbox_settled_status_text(OutboxSettledStatus status) {
  switch (status) {
    case OutboxSettledStatus::Delivered:
      return "delivered";
    case OutboxSettledStatus::Undelivered:
      return "undelivered";
    case OutboxSettledStatus::Uncertain:
      return "uncertain";
  }
  return "uncertain";
}

AgentResult<bool> persist_outbox_delivery_text(AgentChannelsStore& store, int64_t occurrence_id,
                                               std::string_view text) {
  return with_agent_connection(store, [&](sqlite::Connection& c) -> AgentResult<bool> {
    auto stored = changed(
        c.execute("UPDATE timer_delivery_outbox SET delivery_text = COALESCE(delivery_text, ?2) "
                  "WHERE id = ?1 AND status = 'pending' AND delivery_text IS NULL",
                  occurrence_id, text));
    if (!stored) return std::unexpected(stored.error());
    return *stored > 0;
  });
}

AgentResult<bool> claim_outbox_delivery(AgentChannelsStore& store, int64_t occurrence_id) {
  auto claimed = settle_and_prune(store, [&](sqlite::Connection& c) {
    return c.execute(
        "UPDATE timer_delivery_outbox SET status = 'attempted' WHERE id = ?1 AND status = "
        "'pending' AND EXISTS (SELECT 1 FROM timers t WHERE t.id = timer_delivery_outbox.timer_id "
        "AND t.cancelled_at IS NULL AND t.paused_at IS NULL)",
        occurrence_id);
  });
  if (!claimed) return std::unexpected(claimed.error());
  return *claimed > 0;
}

AgentResult<int64_t> release_outbox_claim(AgentChannelsStore& store, int64_t occurrence_id) {
  return with_agent_connection(store, [&](sqlite::Connection& c) {
    return changed(
        c.execute("UPDATE timer_delivery_outbox SET status = 'pending' WHERE id = ?1 AND status = "
                  "'attempted'",
                  occurrence_id));
  });
}

AgentResult<bool> reject_pending_outbox_row(AgentChannelsStore& store, int64_t occurrence_id,
                                            std::string_view reason) {
  auto rejected = settle_and_prune(store, [&](sqlite::Connection& c) {
    return c.execute(
        "UPDATE timer_delivery_outbox SET status = 'undelivered', reason = ?2, " SETTLE_COLUMNS
        " WHERE id = ?1 AND status = 'pending'",
        occurrence_id, reason);
  });
  if (!rejected) return std::unexpected(rejected.error());
  return *rejected > 0;
}

AgentResult<bool> settle_outbox_row(AgentChannelsStore& store, int64_t occurrence_id,
                                    OutboxSettledStatus status, std::string_view reason) {
  auto settled = settle_and_prune(store, [&](sqlite::Connection& c) {
    return c.execute("UPDATE timer_delivery_outbox SET status = ?2, reason = ?3, " SETTLE_COLUMNS
                     " WHERE id = ?1 AND status IN ('pending', 'attempted')",
                     occurrence_id, outbox_settled_status_text(status), reason);
  });
  if (!settled) return std::unexpected(settled.error());
  return *settled > 0;
}

AgentResult<std::optional<OutboxRowStatus>> outbox_status(AgentChannelsStore& store,
                                                          int64_t occurrence_id) {
  return with_agent_connection(
      store, [&](sqlite::Connection& c) -> AgentResult<std::optional<OutboxRowStatus>> {
        auto rows = c.query_all(
            "SELECT status, COALESCE(reason, '') FROM timer_delivery_outbox WHERE id = ?1",
            [](const sqlite::Statement& row) -> sqlite::Result<OutboxRowStatus> {
              return OutboxRowStatus{row.column_text(0), row.column_text(1)};
            },
            occurrence_id);
        if (!rows) return std::unexpected(map_agent_channels_sql_error(rows.error()));
        if (rows->empty()) return std::optional<OutboxRowStatus>{};
        if (!rows->front()) {
          return std::unexpected(map_agent_channels_sql_error(rows->front().error()));
        }
        return std::optional<OutboxRowStatus>{std::move(*rows->front())};
      });
}

AgentResult<int64_t> settle_outbox_attempts_left_by_restart(AgentChannelsStore& store) {
  return settle_and_prune(store, [&](sqlite::Connection& c) {
    return c.execute(
        "UPDATE timer_delivery_outbox SET status = 'uncertain', reason = ?1, " SETTLE_COLUMNS
        " WHERE status = 'attempted'",
        kAttemptInterruptedByRestart);
  });
}

void settle_outbox_attempts_at_startup(AgentChannelsState& state) {
  auto store = agent_channels_store(state);
  if (!store) return;
  auto settled = settle_outbox_attempts_left_by_restart(**store);
  if (!settled) {
    log_info("Agent Channels", "Failed to settle timer deliveries interrupted by a restart: {}",
             settled.error().display());
  } else if (*settled > 0) {
    log_info("Agent Channels", "Settled {} timer deliveries interrupted by a restart as uncertain",
             *settled);
  }
}

nlohmann::ordered_json durable_delivery_from_row(int64_t id, int64_t timer_id,
                                                 std::string_view status, std::string_view reason) {
  nlohmann::ordered_json row = nlohmann::ordered_json::object();
  row["delivery_occurrence_id"] = id;
  row["timer_id"] = timer_id;
  row["status"] = status;
  row["reason"] = reason.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(reason);
  return row;
}

AgentResult<std::vector<nlohmann::ordered_json>> list_durable_deliveries(
    AgentChannelsStore& store, int64_t project_id, std::string_view owner_actor_id) {
  return with_agent_connection(
      store, [&](sqlite::Connection& c) -> AgentResult<std::vector<nlohmann::ordered_json>> {
        auto rows = c.query_all(
            "SELECT o.id, o.timer_id, o.status, COALESCE(o.reason, '') FROM timer_delivery_outbox "
            "o JOIN timers t ON t.id = o.timer_id WHERE t.project_id = ?1 AND t.owner_actor_id = "
            "?2 ORDER BY CASE WHEN o.status IN ('pending', 'attempted') THEN 0 ELSE 1 END, o.id "
            "DESC LIMIT ?3",
            [](const sqlite::Statement& row) -> sqlite::Result<nlohmann::ordered_json> {
              return durable_delivery_from_row(row.column_int64(0), row.column_int64(1),
                                               row.column_text(2), row.column_text(3));
            },
            project_id, owner_actor_id, kDurableDeliveryListLimit);
        if (!rows) return std::unexpected(map_agent_channels_sql_error(rows.error()));
        std::vector<nlohmann::ordered_json> listed;
        for (auto& row : *rows) {
          if (!row) return std::unexpected(map_agent_channels_sql_error(row.error()));
          listed.push_back(std::move(*row));
        }
        return listed;
      });
}

}  // namespace plax::agent_channels
