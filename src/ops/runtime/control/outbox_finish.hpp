#pragma once

// The last step of a timer delivery with an outbox row: settle the row with the write's
// outcome, then read it back and make the outcome say what the row holds.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "database/agent_channels_store.hpp"
#include "ops/runtime/control/input_delivery_snapshot.hpp"

namespace plax {

/// How the timer delivery reaches the agent-channels store and announces timer changes.
struct OutboxAccess {
  /// The published store, or why there is none.
  std::function<std::expected<std::shared_ptr<agent_channels::AgentChannelsStore>, std::string>()>
      store;
  /// Wakes the timer worker and sends "timer-state-changed"; may be empty.
  std::function<void()> publish_timer_state_changed;
};

/// What finishing needs of the delivery besides its outcome.
struct OutboxFinishRequest {
  std::optional<int64_t> occurrence_id;
  /// Set while the claim on the row was held.
  bool attempt_mark = false;
  /// Off when the row is someone else's or stays pending for recovery.
  bool settle = true;
};

/// Settles the row (when asked) and aligns `outcome` with the row read back. Nothing happens
/// without an occurrence id; failures are logged and folded into the outcome.
void finish_outbox_delivery(const OutboxAccess* access, const OutboxFinishRequest& request,
                            InputDeliverySnapshot& outcome);

}  // namespace plax
