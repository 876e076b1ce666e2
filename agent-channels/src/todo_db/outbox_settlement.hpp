#pragma once

// The life of a fired occurrence after firing: its text stored once, claimed just before a
// write, released when the write certainly did not start, settled exactly once, and read
// back. A pending row was never written and may be delivered again; an attempted row may
// have been written and is never replayed. Every settlement clears the payload and text and
// prunes the settled history.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/agent_channels_state.hpp"
#include "database/agent_channels_store.hpp"

namespace plax::agent_channels {

/// The reason of a row left "attempted" by an earlier run and settled at start-up.
inline constexpr std::string_view kAttemptInterruptedByRestart = "interrupted_by_restart";
inline constexpr int64_t kDurableDeliveryListLimit = 256;

enum class OutboxSettledStatus { Delivered, Undelivered, Uncertain };
std::string_view outbox_settled_status_text(OutboxSettledStatus status);

/// A row's status text and its reason (empty while open, and for some settlements).
struct OutboxRowStatus {
  std::string status;
  std::string reason;
};

/// Stores the rendered text on a pending row that has none yet; true when it was stored.
/// A stored text is never replaced, so a retry writes exactly the same text.
AgentResult<bool> persist_outbox_delivery_text(AgentChannelsStore& store, int64_t occurrence_id,
                                               std::string_view text);

/// Marks a pending row attempted while its timer exists and is neither cancelled nor paused;
/// true when the row changed.
AgentResult<bool> claim_outbox_delivery(AgentChannelsStore& store, int64_t occurrence_id);

/// Puts an attempted row back to pending (its text kept); the number of rows changed.
AgentResult<int64_t> release_outbox_claim(AgentChannelsStore& store, int64_t occurrence_id);

/// Settles a pending row as undelivered with a refusal reason; true when it changed.
AgentResult<bool> reject_pending_outbox_row(AgentChannelsStore& store, int64_t occurrence_id,
                                            std::string_view reason);

/// Settles an open row (pending or attempted) with the outcome of its write; true when it
/// changed. A row settled meanwhile by someone else is left as it is.
AgentResult<bool> settle_outbox_row(AgentChannelsStore& store, int64_t occurrence_id,
                                    OutboxSettledStatus status, std::string_view reason);

/// The row's status and reason; absent when there is no such row.
AgentResult<std::optional<OutboxRowStatus>> outbox_status(AgentChannelsStore& store,
                                                          int64_t occurrence_id);

/// Settles every row still "attempted" as uncertain with `kAttemptInterruptedByRestart`, so
/// that writes a crash left unresolved stop holding open capacity; the number settled. Only
/// for start-up, before any delivery path can have claimed a row.
AgentResult<int64_t> settle_outbox_attempts_left_by_restart(AgentChannelsStore& store);

/// The start-up step around it on the published store: settles and logs; a store that is
/// not there, or a failure, is logged and left.
void settle_outbox_attempts_at_startup(AgentChannelsState& state);

/// One row of the durable-delivery listing: id, timer_id, status, reason (null when empty).
nlohmann::ordered_json durable_delivery_from_row(int64_t id, int64_t timer_id,
                                                 std::string_view status, std::string_view reason);

/// The outbox rows of the owner's timers in the project: open rows first, then newest first,
/// at most 256.
AgentResult<std::vector<nlohmann::ordered_json>> list_durable_deliveries(
    AgentChannelsStore& store, int64_t project_id, std::string_view owner_actor_id);

}  // namespace plax::agent_channels
