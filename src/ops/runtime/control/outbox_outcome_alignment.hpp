#pragma once

// After a timer delivery's write, the outcome that callers see is made to agree with what
// the outbox row really holds: never "delivered" unless the row says delivered.

#include <expected>
#include <optional>
#include <string>

#include "ops/runtime/control/input_delivery_snapshot.hpp"
#include "todo_db/outbox_settlement.hpp"

namespace plax {

/// What finishing knows about its own attempt.
struct OutboxFinishFacts {
  /// The write possibly started: the claim was held, or some bytes were written.
  bool write_possibly_started = false;
  /// The row was to be settled by this finish.
  bool settle_requested = false;
  /// Settling the row failed.
  bool settle_failed = false;
};

/// The row status that an outcome settles its row with: delivered, uncertain, or undelivered
/// for every other status.
agent_channels::OutboxSettledStatus outbox_status_for_outcome(DeliveryStatus status);

/// Aligns `outcome` with the row read back after settling (an error text when the read
/// failed, absent when the row is gone).
void align_outcome_with_outbox_row(
    InputDeliverySnapshot& outcome, const OutboxFinishFacts& facts,
    const std::expected<std::optional<agent_channels::OutboxRowStatus>, std::string>& read_back);

}  // namespace plax
