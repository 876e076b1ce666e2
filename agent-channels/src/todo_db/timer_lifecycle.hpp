#pragma once

// Creating, pausing, resuming and cancelling timers by their owners, and the queries the
// timer worker runs between firings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/agent_channels_store.hpp"
#include "todo_db/timer_record.hpp"

namespace plax::agent_channels {

inline constexpr size_t kIdleScanPage = 64;

struct TimerCreateRequest {
  std::string owner_actor_id;
  int64_t project_id = 0;
  std::string body;
  std::string metadata = "{}";
  int64_t delay_ms = 0;
  std::optional<int64_t> repeat_every_ms;
};

AgentResult<TimerRecord> timer_create(AgentChannelsStore& store, const TimerCreateRequest& request);
AgentResult<bool> timer_pause(AgentChannelsStore& store, int64_t project_id,
                              std::string_view actor_id, int64_t timer_id);
AgentResult<bool> timer_resume(AgentChannelsStore& store, int64_t project_id,
                               std::string_view actor_id, int64_t timer_id);
AgentResult<bool> timer_cancel(AgentChannelsStore& store, int64_t project_id,
                               std::string_view actor_id, int64_t timer_id);

/// The soft snooze: a scheduled timer's due time moves 10 s later.
AgentResult<bool> reschedule_timer(AgentChannelsStore& store, int64_t timer_id);
/// Milliseconds until the earliest timer may fire; absent when none may (or the outbox is full).
AgentResult<std::optional<int64_t>> next_timer_due_in_ms(AgentChannelsStore& store);
/// Up to 64 scheduled idle-triggered timers with an id above `after_id`, ascending. A row that
/// cannot be read is snoozed and left out.
AgentResult<std::vector<TimerRecord>> scan_idle_timers(AgentChannelsStore& store, int64_t after_id);

}  // namespace plax::agent_channels
