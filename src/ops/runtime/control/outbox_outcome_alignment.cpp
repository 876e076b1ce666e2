#include "ops/runtime/control/outbox_outcome_alignment.hpp"

namespace plax {

namespace {

// Uncertain when the write possibly started; a "delivered" that nothing confirms becomes
// undelivered; otherwise the status stands.
void downgrade(InputDeliverySnapshot& outcome, bool write_possibly_started) {
  if (write_possibly_started) {
    outcome.status = DeliveryStatus::Uncertain;
  } else if (outcome.status == DeliveryStatus::Delivered) {
    outcome.status = DeliveryStatus::Undelivered;
  }
}

}  // namespace

agent_channels::OutboxSettledStatus outbox_status_for_outcome(DeliveryStatus status) {
  using agent_channels::OutboxSettledStatus;
  if (status == DeliveryStatus::Delivered) return OutboxSettledStatus::Delivered;
  if (status == DeliveryStatus::Uncertain) return OutboxSettledStatus::Uncertain;
  return OutboxSettledStatus::Undelivered;
}

void align_outcome_with_outbox_row(
    InputDeliverySnapshot& outcome, const OutboxFinishFacts& facts,
    const std::expected<std::optional<agent_channels::OutboxRowStatus>, std::string>& read_back) {
  const bool started = facts.write_possibly_started;
  const std::string open_reason =
      facts.settle_failed ? "outbox_finish_failed" : "outbox_outcome_unconfirmed";
  if (!read_back) {
    downgrade(outcome, started);
    outcome.reason = "outbox_outcome_unavailable";
    return;
  }
  if (!*read_back) {
    outcome.status = started ? DeliveryStatus::Uncertain : DeliveryStatus::Undelivered;
    outcome.reason = "occurrence_missing";
    return;
  }
  const auto& row = **read_back;
  if (row.status == "delivered" || row.status == "undelivered" || row.status == "uncertain") {
    outcome.status = row.status == "delivered"     ? DeliveryStatus::Delivered
                     : row.status == "undelivered" ? DeliveryStatus::Undelivered
                                                   : DeliveryStatus::Uncertain;
    outcome.reason = row.reason.empty() ? std::nullopt : std::optional<std::string>(row.reason);
  } else if (row.status == "attempted") {
    outcome.status = DeliveryStatus::Uncertain;
    outcome.reason = open_reason;
  } else if (row.status == "pending") {
    if (!started && !facts.settle_requested) return;
    downgrade(outcome, started);
    outcome.reason = open_reason;
  } else {
    downgrade(outcome, started);
    outcome.reason = "outbox_outcome_unavailable";
  }
}

}  // namespace plax
