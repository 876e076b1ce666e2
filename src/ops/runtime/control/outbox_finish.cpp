#include "ops/runtime/control/outbox_finish.hpp"

#include "common/log.hpp"
#include "ops/runtime/control/outbox_outcome_alignment.hpp"
#include "todo_db/outbox_settlement.hpp"

namespace plax {

void finish_outbox_delivery(const OutboxAccess* access, const OutboxFinishRequest& request,
                            InputDeliverySnapshot& outcome) {
  if (!request.occurrence_id) return;
  const bool started = request.attempt_mark || outcome.bytes_delivered_at_least > 0;
  if (access == nullptr || !access->store) {
    if (started) {
      outcome.status = DeliveryStatus::Uncertain;
      outcome.reason = "outbox_unavailable";
    }
    return;
  }
  auto store = access->store();
  if (!store || !*store) {
    if (started) {
      outcome.status = DeliveryStatus::Uncertain;
    } else if (outcome.status == DeliveryStatus::Delivered) {
      outcome.status = DeliveryStatus::Undelivered;
    }
    outcome.reason = "outbox_unavailable";
    return;
  }
  agent_channels::AgentChannelsStore& channels = **store;
  const int64_t occurrence = *request.occurrence_id;

  OutboxFinishFacts facts{started, request.settle, false};
  if (request.settle) {
    auto settled = agent_channels::settle_outbox_row(channels, occurrence,
                                                     outbox_status_for_outcome(outcome.status),
                                                     outcome.reason.value_or(""));
    if (!settled) {
      log_line("Agent Channels", "Failed to persist timer outcome: " + settled.error().display());
      facts.settle_failed = true;
    } else if (access->publish_timer_state_changed) {
      access->publish_timer_state_changed();
    }
  }
  auto read = agent_channels::outbox_status(channels, occurrence);
  std::expected<std::optional<agent_channels::OutboxRowStatus>, std::string> read_back;
  if (read) {
    read_back = std::move(*read);
  } else {
    read_back = std::unexpected(read.error().display());
  }
  align_outcome_with_outbox_row(outcome, facts, read_back);
}

}  // namespace plax
