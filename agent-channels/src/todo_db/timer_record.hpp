#pragma once

// A timer as every full read returns it, and the reads and small statements that the timer
// operations share on a connection the caller already holds.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "database/agent_channels_store.hpp"

namespace plax::agent_channels {

inline constexpr int64_t kTimerSnoozeMs = 10000;
inline constexpr int64_t kOutboxOpenCapacity = 256;
inline constexpr int64_t kSettledOutboxHistory = 256;

/// The twelve columns of a full timer read, in record order.
inline constexpr std::string_view kTimerColumns =
    "id, project_id, owner_actor_id, body, metadata, created_at, due_at, repeat_every_ms, "
    "paused_at, paused_remaining_ms, fire_count, last_fired_at";

struct TimerPause {
  std::string paused_at;
  uint64_t remaining_ms = 0;
};

struct TimerRecord {
  int64_t id = 0;
  int64_t project_id = 0;
  std::string owner_actor_id;
  std::string body;
  nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
  std::string created_at;
  std::string due_at;
  std::optional<uint64_t> repeat_every_ms;
  std::optional<TimerPause> pause;
  uint64_t fire_count = 0;
  std::optional<std::string> last_fired_at;
};

struct RepeatingTimerOwnerRow {
  int64_t timer_id = 0;
  std::string owner_actor_id;
  nlohmann::ordered_json timer_metadata;
  nlohmann::ordered_json agent_metadata;
  std::string agent_last_seen_at;
};

/// The stored metadata as an object; anything but a JSON object reads as an empty object.
nlohmann::ordered_json metadata_object_from_text(std::string_view text);

sqlite::Result<TimerRecord> timer_from_row(const sqlite::Statement& row);
sqlite::Result<RepeatingTimerOwnerRow> repeating_timer_owner_from_row(const sqlite::Statement& row);

/// The timer with this id in any state and project.
AgentResult<std::optional<TimerRecord>> timer_by_id(sqlite::Connection& connection,
                                                    int64_t timer_id);
/// The owner of the timer when it belongs to the project and is pending.
AgentResult<std::optional<std::string>> pending_timer_owner(sqlite::Connection& connection,
                                                            int64_t project_id, int64_t timer_id);

/// Deletes settled outbox rows beyond the newest 256; inside the caller's transaction.
AgentResult<void> prune_settled_outbox_rows(sqlite::Connection& connection);

/// Moves a scheduled timer's due time 10 s later; true when a row changed.
AgentResult<bool> reschedule_timer_on(sqlite::Connection& connection, int64_t timer_id);

/// Snoozes a timer whose row cannot be read, so that it does not come first on every pass,
/// and logs the failure once per timer.
AgentResult<void> snooze_unreadable_timer(sqlite::Connection& connection, int64_t timer_id,
                                          const sqlite::Error& error);

}  // namespace plax::agent_channels
