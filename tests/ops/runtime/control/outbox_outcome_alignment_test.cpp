#include "ops/runtime/control/outbox_outcome_alignment.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace plax {
namespace {

using agent_channels::OutboxRowStatus;
using ReadBack = std::expected<std::optional<OutboxRowStatus>, std::string>;
using S = DeliveryStatus;

TEST(OutboxOutcomeAlignment, TheOutcomeSaysWhatTheRowSays) {
  struct Case {
    const char* name;
    S before;
    OutboxFinishFacts facts;
    ReadBack read;
    S after;
    std::optional<std::string> reason;
  };
  const OutboxFinishFacts started{true, true, false};
  const OutboxFinishFacts not_started{false, true, false};
  const OutboxFinishFacts idle{false, false, false};
  const OutboxFinishFacts failed{true, true, true};
  const std::vector<Case> cases = {
      {"delivered row", S::Delivered, started, OutboxRowStatus{"delivered", ""}, S::Delivered,
       std::nullopt},
      {"cancelled after the claim", S::Delivered, started,
       OutboxRowStatus{"uncertain", "cancelled_after_attempt"}, S::Uncertain,
       "cancelled_after_attempt"},
      {"refused row", S::Pending, not_started, OutboxRowStatus{"undelivered", "queue_full"},
       S::Undelivered, "queue_full"},
      {"row gone, started", S::Delivered, started, std::optional<OutboxRowStatus>{}, S::Uncertain,
       "occurrence_missing"},
      {"row gone, not started", S::Delivered, not_started, std::optional<OutboxRowStatus>{},
       S::Undelivered, "occurrence_missing"},
      {"read failed, started", S::Delivered, started, std::unexpected(std::string("io")),
       S::Uncertain, "outbox_outcome_unavailable"},
      {"read failed, delivered unconfirmed", S::Delivered, not_started,
       std::unexpected(std::string("io")), S::Undelivered, "outbox_outcome_unavailable"},
      {"read failed, undelivered stays", S::Undelivered, not_started,
       std::unexpected(std::string("io")), S::Undelivered, "outbox_outcome_unavailable"},
      {"still attempted", S::Delivered, started, OutboxRowStatus{"attempted", ""}, S::Uncertain,
       "outbox_outcome_unconfirmed"},
      {"still attempted, settle failed", S::Delivered, failed, OutboxRowStatus{"attempted", ""},
       S::Uncertain, "outbox_finish_failed"},
      {"still pending after a settle", S::Delivered, not_started, OutboxRowStatus{"pending", ""},
       S::Undelivered, "outbox_outcome_unconfirmed"},
      {"pending, nothing asked", S::Pending, idle, OutboxRowStatus{"pending", ""}, S::Pending,
       "before"},
      {"unknown status", S::Delivered, not_started, OutboxRowStatus{"odd", ""}, S::Undelivered,
       "outbox_outcome_unavailable"},
  };
  for (const auto& c : cases) {
    InputDeliverySnapshot outcome;
    outcome.status = c.before;
    outcome.reason = "before";
    align_outcome_with_outbox_row(outcome, c.facts, c.read);
    EXPECT_EQ(outcome.status, c.after) << c.name;
    EXPECT_EQ(outcome.reason, c.reason) << c.name;
  }
}

TEST(OutboxOutcomeAlignment, OutcomesSettleTheirRowsAsDeliveredUncertainOrUndelivered) {
  using agent_channels::OutboxSettledStatus;
  EXPECT_EQ(outbox_status_for_outcome(S::Delivered), OutboxSettledStatus::Delivered);
  EXPECT_EQ(outbox_status_for_outcome(S::Uncertain), OutboxSettledStatus::Uncertain);
  for (S other : {S::Pending, S::Delivering, S::Undelivered}) {
    EXPECT_EQ(outbox_status_for_outcome(other), OutboxSettledStatus::Undelivered);
  }
}

}  // namespace
}  // namespace plax
