#include "process/pty/input_admission/input_delivery_failure.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

TEST(InputDeliveryFailure, WriteFailedAfterProgressSaysRetryIsUnsafe) {
  const TerminalCommandError error = partial_delivery_details(
      10, AppError::PartialDeliveryCause::WriteFailedAfterProgress, "broken pipe", std::nullopt);
  EXPECT_EQ(error.code, "input_partially_delivered");
  EXPECT_EQ(error.message, "PTY input operation was partially delivered; retry is unsafe");
  EXPECT_EQ(error.details.dump(),
            R"({"cause":"broken pipe","condition":"write_failed_after_progress","delivered":true,)"
            R"("deliveredBytesAtLeast":10,"deliveryScope":"pty_write_and_flush",)"
            R"("partialDelivery":true,"retrySafe":false})");
}

TEST(InputDeliveryFailure, BookkeepingIndeterminateNamesTheCondition) {
  const TerminalCommandError error = bookkeeping_indeterminate_details(
      AppError::BookkeepingCondition::ProcessInstanceAndAttentionActivityPoisoned);
  EXPECT_EQ(error.code, "input_delivered_bookkeeping_indeterminate");
  EXPECT_EQ(error.details.dump(),
            R"({"bookkeepingIndeterminate":true,)"
            R"("condition":"process_instance_and_attention_activity_poisoned","delivered":true,)"
            R"("deliveryScope":"pty_write_all_and_flush","retrySafe":false})");
}

TEST(InputDeliveryFailure, DeliveryResultsClassifyIntoTimerOutcomes) {
  using Kind = DeliveryOutcomeKind;
  const std::pair<std::expected<uint64_t, AppError>, DeliveryOutcome> cases[] = {
      {12u, {Kind::Delivered, 12, ""}},
      {std::unexpected(AppError(AppError::ProcessNotFound{"7"})),
       {Kind::Refused, 0, "process_not_found"}},
      {std::unexpected(AppError(AppError::TerminalRunEpochMismatch{"7", 1, 2})),
       {Kind::Refused, 0, "stale_run"}},
      {std::unexpected(AppError(AppError::AgentInputDeferred{"user_composing"})),
       {Kind::Refused, 0, "user_composing"}},
      {std::unexpected(
           AppError(AppError::AgentInputUnsupported{"multiline_paste_unavailable", "m"})),
       {Kind::Refused, 0, "multiline_paste_unavailable"}},
      {std::unexpected(AppError(AppError::AgentInputUncertain{})),
       {Kind::Refused, 0, "uncertain_run"}},
      {std::unexpected(AppError(AppError::TerminalInputDeadlineExceeded{false})),
       {Kind::Refused, 0, "deadline_exceeded"}},
      {std::unexpected(AppError(AppError::TerminalInputDeadlineExceeded{true})),
       {Kind::Unknown, 0, "delivery_outcome_unknown"}},
      {std::unexpected(AppError(AppError::TerminalHumanOperationRejected{"x", 4, false})),
       {Kind::Unknown, 4, "delivery_outcome_unknown"}},
      {std::unexpected(AppError::partially_delivered(
           9, AppError::PartialDeliveryCause::FlushFailedAfterProgress, AppError::Io{"eio"})),
       {Kind::Unknown, 9, "delivery_outcome_unknown"}},
      {std::unexpected(AppError(AppError::Other{"No PTY available"})),
       {Kind::Refused, 0, "no_pty"}},
      {std::unexpected(AppError(AppError::Other{"Failed to write to PTY: No PTY available"})),
       {Kind::Refused, 0, "no_pty"}},
      {std::unexpected(AppError(AppError::Other{"PTY gone"})),
       {Kind::Unknown, 0, "delivery_outcome_unknown"}},
      {std::unexpected(AppError(AppError::TerminalInputQueueFull{"7", 1, 3})),
       {Kind::Unknown, 0, "delivery_outcome_unknown"}},
  };
  for (const auto& [result, expected] : cases) {
    EXPECT_EQ(classify_delivery_outcome(result), expected)
        << (result ? std::string("ok") : result.error().display());
  }
}

}  // namespace
}  // namespace plax
