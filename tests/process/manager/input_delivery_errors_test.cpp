#include "process/manager/input_delivery_errors.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

PtyWriteFailure failure(PtyWriteFailureKind kind, uint64_t accepted, bool indeterminate,
                        PtyWritePhase phase = PtyWritePhase::Write) {
  return pty_write_failure(kind, accepted, phase, indeterminate);
}

TEST(MapPtyWriteFailure, BytesWrittenMakeAPartialDeliveryWhateverTheKind) {
  for (auto kind :
       {PtyWriteFailureKind::Cancelled, PtyWriteFailureKind::DeadlineExceeded,
        PtyWriteFailureKind::Io, PtyWriteFailureKind::Retired, PtyWriteFailureKind::Unhealthy}) {
    SCOPED_TRACE(to_text(kind));
    const AppError error = map_pty_write_failure(
        7, 3, 20, failure(kind, 5, false, PtyWritePhase::Flush), std::nullopt);
    const auto* partial = error.get_if<AppError::InputPartiallyDelivered>();
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->delivered_bytes_at_least, 5u);
    EXPECT_EQ(partial->cause, AppError::PartialDeliveryCause::FlushFailedAfterProgress);
    EXPECT_TRUE(partial_delivery_cause(*partial).starts_with("Failed to write to PTY: "));
  }
  const AppError with_bookkeeping =
      map_pty_write_failure(7, 3, 20, failure(PtyWriteFailureKind::Io, 5, false),
                            AppError::BookkeepingCondition::AttentionActivityPoisoned);
  const auto record =
      partial_delivery_record(*with_bookkeeping.get_if<AppError::InputPartiallyDelivered>());
  EXPECT_EQ(record.details["nestedError"]["code"], "input_delivered_bookkeeping_indeterminate");
}

TEST(MapPtyWriteFailure, NothingWrittenMapsByKindAndDeliveryStatus) {
  struct Case {
    PtyWriteFailure failure;
    std::string_view variant;
  };
  const Case cases[] = {
      {failure(PtyWriteFailureKind::DeadlineExceeded, 0, true), "TerminalInputDeadlineExceeded"},
      {failure(PtyWriteFailureKind::DeadlineExceeded, 0, false), "TerminalInputDeadlineExceeded"},
      {pty_queue_full_failure(false, 64, 1048576, 9), "TerminalInputQueueFull"},
      {failure(PtyWriteFailureKind::Retired, 0, true), "InputPartiallyDelivered"},
      {failure(PtyWriteFailureKind::Cancelled, 0, false), "AgentInputDeferred"},
      {failure(PtyWriteFailureKind::Retired, 0, false), "TerminalInputRunClosed"},
      {failure(PtyWriteFailureKind::Unhealthy, 0, false), "TerminalInputRunUnhealthy"},
      {failure(PtyWriteFailureKind::Io, 0, false), "Other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    const AppError error = map_pty_write_failure(7, 3, 9, c.failure, std::nullopt);
    EXPECT_EQ(error.variant_name(), c.variant);
  }
  const AppError deadline = map_pty_write_failure(
      7, 3, 9, failure(PtyWriteFailureKind::DeadlineExceeded, 0, true), std::nullopt);
  const auto* d = deadline.get_if<AppError::TerminalInputDeadlineExceeded>();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->delivery_may_have_occurred);
  EXPECT_EQ(d->terminal_id, "7");
  EXPECT_EQ(d->run_epoch, 3u);
  EXPECT_EQ(
      map_pty_write_failure(7, 3, 9, pty_queue_full_failure(false, 64, 1048576, 9), std::nullopt)
          .get_if<AppError::TerminalInputQueueFull>()
          ->request_bytes,
      9u);
  EXPECT_EQ(map_pty_write_failure(7, 3, 9, failure(PtyWriteFailureKind::Cancelled, 0, false),
                                  std::nullopt)
                .display(),
            "Automated input deferred: interaction");
}

TEST(FoldLaterSegmentFailure, EarlierDeliveryMakesEveryLaterFailurePartial) {
  const AppError queue_full = AppError::TerminalInputQueueFull{"7", 3, 1};
  EXPECT_EQ(fold_later_segment_failure(queue_full, 0).variant_name(), "TerminalInputQueueFull");

  const AppError folded = fold_later_segment_failure(queue_full, 12);
  const auto* partial = folded.get_if<AppError::InputPartiallyDelivered>();
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial->delivered_bytes_at_least, 12u);
  EXPECT_EQ(partial->cause, AppError::PartialDeliveryCause::LaterSegmentFailed);
  EXPECT_EQ(partial_delivery_cause(*partial), "PTY input queue is full");
  EXPECT_FALSE(partial_delivery_record(*partial).details.contains("nestedError"));

  const AppError bookkeeping =
      fold_later_segment_failure(AppError::InputDeliveredBookkeepingIndeterminate{}, UINT64_MAX);
  const auto* b = bookkeeping.get_if<AppError::InputPartiallyDelivered>();
  EXPECT_EQ(b->delivered_bytes_at_least, UINT64_MAX);
  EXPECT_EQ(partial_delivery_cause(*b),
            "PTY input was delivered, but bookkeeping is indeterminate; retry is unsafe");
  EXPECT_EQ(partial_delivery_record(*b).details["nestedError"]["code"],
            "input_delivered_bookkeeping_indeterminate");

  const AppError inner =
      AppError::partially_delivered(5, AppError::PartialDeliveryCause::WriteFailedAfterProgress,
                                    AppError::Other{"Failed to write to PTY: EIO"});
  const AppError outer = fold_later_segment_failure(inner, 3);
  const auto* o = outer.get_if<AppError::InputPartiallyDelivered>();
  EXPECT_EQ(o->delivered_bytes_at_least, 8u);
  EXPECT_EQ(partial_delivery_cause(*o), "Failed to write to PTY: EIO");
  const auto record = partial_delivery_record(*o);
  EXPECT_EQ(record.details["condition"], "later_segment_failed");
  EXPECT_EQ(record.details["nestedError"]["details"]["deliveredBytesAtLeast"], 5);
}

TEST(InputDeliveryRecords, DetailsSayWhatWasDeliveredAndWhetherRetryIsSafe) {
  EXPECT_EQ(
      input_queue_full_error(7, 3, 10).details.dump(),
      R"({"delivered":false,"requestBytes":10,"retrySafe":true,"runEpoch":3,"terminalId":7})");
  EXPECT_EQ(
      input_deadline_exceeded_error(7, 3, true).details.dump(),
      R"({"delivered":true,"deliveryMayHaveOccurred":true,"retrySafe":false,"runEpoch":3,"terminalId":7})");
  EXPECT_EQ(input_deadline_exceeded_error(7, 3, false).details["retrySafe"], true);
  EXPECT_EQ(input_run_closed_error(-7, 3).details.dump(),
            R"({"delivered":false,"retrySafe":false,"runEpoch":3,"terminalId":-7})");
  EXPECT_EQ(input_run_unhealthy_error(7, 3).message,
            "PTY input run is unhealthy; restart this process before entering more input");
  const auto indeterminate = input_operation_rejected_error("writer_replaced", 0, true);
  EXPECT_EQ(indeterminate.message, "Human input operation is no longer available");
  EXPECT_EQ(
      indeterminate.details.dump(),
      R"({"condition":"writer_replaced","delivered":false,"deliveredBytesAtLeast":0,)"
      R"("deliveryIndeterminate":true,"deliveryScope":"logical_input_operation","retrySafe":false})");
  EXPECT_EQ(input_operation_rejected_error("writer_replaced", 0, false).details["retrySafe"], true);
  EXPECT_EQ(input_operation_rejected_error("x", 4, false).details["delivered"], true);
}

}  // namespace
}  // namespace plax
