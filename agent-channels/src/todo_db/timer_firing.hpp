#pragma once

// Firing timers into the durable delivery outbox: each firing moves the timer on and inserts
// one pending occurrence row in the same transaction, at most 256 open rows at a time.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/agent_channels_store.hpp"
#include "todo_db/timer_record.hpp"

namespace plax::agent_channels {

struct FiredTimer {
  int64_t timer_id = 0;
  int64_t project_id = 0;
  std::string owner_actor_id;
  std::string body;
  nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
  std::string due_at;
  std::optional<int64_t> delivery_occurrence_id;
};

/// The outbox payload: compact JSON of the six fields, without the occurrence id.
std::string fired_timer_payload(const FiredTimer& fired);
FiredTimer fired_timer_from_record(const TimerRecord& record, int64_t occurrence_id);

/// A pending outbox row (id, payload, delivery_text) as the timer worker takes it up again.
sqlite::Result<std::pair<FiredTimer, std::optional<std::string>>> pending_outbox_row(
    const sqlite::Statement& row);

/// Fires one loaded timer on the caller's connection inside its transaction; true when the
/// timer moved on and its row was inserted (the row id is the connection's last insert).
AgentResult<bool> fire_timer_into_outbox(sqlite::Connection& connection, const TimerRecord& timer,
                                         bool catch_up);

/// Fires up to `limit` due timers in due order, in one transaction. A due row that cannot be
/// read is snoozed and skipped.
AgentResult<std::vector<FiredTimer>> fire_due_timers(AgentChannelsStore& store, uint64_t limit);

/// Fires one scheduled timer by id (the idle-trigger path); absent when nothing fired,
/// including when the timer still has an open occurrence.
AgentResult<std::optional<FiredTimer>> fire_timer(AgentChannelsStore& store, int64_t timer_id);

}  // namespace plax::agent_channels
