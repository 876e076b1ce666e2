#include "commands/terminal_command_errors.hpp"

#include <gtest/gtest.h>

#include "commands/message_shape.hpp"
#include "commands/terminal_input_command_error.hpp"

namespace plax::commands {
namespace {

TEST(TerminalCommandErrors, TypedKindsDecideTheCodeWhateverTheirTextSays) {
  struct Case {
    AppError error;
    std::string_view code;
  };
  const Case cases[] = {
      {AppError::TerminalRunEpochMismatch{"7", 3, 4}, "run_epoch_mismatch"},
      {AppError::ProcessNotFound{"12"}, "process_not_found"},
      {AppError::TerminalResizeBusy{"Terminal 4 history cursor 1 is stale"}, "resize_busy"},
      // User text inside a typed error never turns it into a terminal code.
      {AppError::Database{"Terminal 5 history cursor 3 is stale"}, "internal"},
      {AppError::Io{"Process not found: 9"}, "internal"},
      {AppError::AgentInputUnsupported{"r", "Terminal 1 run epoch mismatch: expected 1, got 2"},
       "internal"},
      {AppError::Database{"disk I/O error"}, "internal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.display());
    const TerminalCommandError record = commands::terminal_command_error(c.error);
    EXPECT_EQ(record.code, c.code);
    EXPECT_EQ(record.message, c.error.display());
  }
  // An epoch mismatch keeps its own message and carries no details; the constructor
  // adds them.
  const auto mapped =
      commands::terminal_command_error(AppError::TerminalRunEpochMismatch{"7", 3, 4});
  EXPECT_EQ(
      terminal_command_error_json(mapped),
      R"({"code":"run_epoch_mismatch","message":"Terminal 7 run epoch mismatch: expected 3, got 4"})");
  EXPECT_EQ(
      terminal_command_error_json(run_epoch_mismatch_error(7, 3, 4)),
      R"({"code":"run_epoch_mismatch","message":"Terminal 7 run epoch mismatch: expected 3, got 4",)"
      R"("details":{"actual":4,"expected":3,"terminalId":7}})");
}

TEST(TerminalCommandErrors, OtherTextsAreClassifiedOnlyByTheirWholeShape) {
  struct Case {
    std::string_view text;
    std::string_view code;
  };
  const Case cases[] = {
      {"Terminal 7 frame snapshot run epoch mismatch: expected 1, got 2",
       "frame_snapshot_epoch_mismatch"},
      {"Terminal -3 history generation superseded: expected 1, got 2", "generation_superseded"},
      {"Terminal 5 history cursor 10 is below retained floor 40", "cursor_below_floor"},
      {"Terminal 5 history cursor 10 is stale", "stale_history_cursor"},
      {"Terminal 5 run epoch mismatch: expected 1, got 2", "run_epoch_mismatch"},
      {"Terminal 5 mismatch: expected 5, got 6", "terminal_mismatch"},
      {"PROCESS NOT FOUND: 12", "process_not_found"},
      // Words of a shape inside other text are not the shape.
      {"Failed to paste 'Terminal 5 history cursor 10 is stale'", "internal"},
      {"echo process not found: x", "internal"},
      {"Terminal mismatch happened", "internal"},
      {"Terminal 5 history cursor x is stale", "internal"},
      {"Database error: locked", "internal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto record = commands::terminal_command_error(AppError::Other{std::string(c.text)});
    EXPECT_EQ(record.code, c.code);
    EXPECT_EQ(record.message, c.text);
    EXPECT_EQ(terminal_command_error_json(record).find("details"), std::string::npos);
  }
}

TEST(TerminalCommandErrors, HistoryErrorsBuildTheirRecordsWithSortedDetails) {
  EXPECT_EQ(terminal_command_error_json(
                history_error_to_command_error(5, HistoryCursorBelowFloor{10, 40})),
            R"({"code":"cursor_below_floor","message":"Terminal 5 history cursor 10 is below )"
            R"(retained floor 40","details":{"firstLineId":40,"lineId":10,"terminalId":5}})");
  EXPECT_EQ(terminal_command_error_json(history_error_to_command_error(-2, HistoryStaleCursor{9})),
            R"({"code":"stale_history_cursor","message":"Terminal -2 history cursor 9 is stale",)"
            R"("details":{"lineId":9,"terminalId":-2}})");
  EXPECT_EQ(terminal_command_error_json(
                history_error_to_command_error(4, HistoryTerminalMismatch{"4", "8"})),
            R"({"code":"terminal_mismatch","message":"Terminal 4 mismatch: expected 4, got 8",)"
            R"("details":{"actual":"8","expected":"4","terminalId":4}})");
  EXPECT_EQ(history_error_to_command_error(4, HistoryGenerationSuperseded{1, 2}).details.dump(),
            R"({"actualHistoryGeneration":2,"expectedHistoryGeneration":1,"terminalId":4})");
  EXPECT_EQ(history_error_to_command_error(4, HistoryRunEpochMismatch{1, 2}).code,
            "run_epoch_mismatch");
  EXPECT_EQ(frame_snapshot_epoch_mismatch_error(4, 1, 2).details.dump(),
            R"({"actualRunEpoch":2,"expectedRunEpoch":1,"terminalId":4})");
}

TEST(TerminalCommandErrors, EveryMessageABuiltRecordCarriesIsClassifiedAsItsCode) {
  const TerminalCommandError built[] = {
      terminal_mismatch_error(-1, "a", "b"),
      run_epoch_mismatch_error(1, 2, 3),
      generation_superseded_error(1, 2, 3),
      frame_snapshot_epoch_mismatch_error(1, 2, 3),
      history_error_to_command_error(1, HistoryCursorBelowFloor{2, 3}),
      history_error_to_command_error(1, HistoryStaleCursor{2}),
  };
  for (const auto& record : built) {
    SCOPED_TRACE(record.message);
    EXPECT_EQ(commands::terminal_command_error(AppError::Other{record.message}).code, record.code);
  }
}

TEST(TerminalCommandErrors, InputDeliveryVariantsGoToTheirStructuredRecords) {
  EXPECT_EQ(
      commands::terminal_command_error(AppError::TerminalInputQueueFull{"7", 3, 10}).details.dump(),
      R"({"delivered":false,"requestBytes":10,"retrySafe":true,"runEpoch":3,"terminalId":7})");
  EXPECT_EQ(commands::terminal_command_error(AppError::TerminalInputRunClosed{"7", 3}).code,
            "input_run_closed");
  EXPECT_EQ(commands::terminal_command_error(AppError::InputDeliveredBookkeepingIndeterminate{})
                .details["delivered"],
            true);
  EXPECT_EQ(
      commands::terminal_command_error(AppError::TerminalHumanOperationRejected{"x", 0, true}).code,
      "input_operation_rejected");
}

TEST(TerminalErrorCodes, WireNamesRoundTripAndUnknownNamesAreInternal) {
  for (size_t i = 0; i < kTerminalErrorCodeCount; ++i) {
    const auto code = static_cast<TerminalErrorCode>(i);
    EXPECT_EQ(parse_terminal_error_code(terminal_error_code_name(code)), code);
  }
  EXPECT_EQ(code_of(TerminalCommandError{"no_such_code", "m", {}}), TerminalErrorCode::Internal);
}

TEST(MessageShapes, PlaceholdersMatchWholeNumbersAndAnyText) {
  EXPECT_TRUE(matches_message_shape("a -12 b", "a {i} b"));
  EXPECT_FALSE(matches_message_shape("a -12 b", "a {u} b"));
  EXPECT_FALSE(matches_message_shape("a  b", "a {i} b"));
  EXPECT_TRUE(matches_message_shape("x: , got ", "x: {*}, got {*}"));
  EXPECT_FALSE(matches_message_shape("a 1 b tail", "a {i} b"));
  EXPECT_FALSE(matches_message_shape(std::string(100000, 'x'), "{*}y"));
}

TEST(TerminalInputCommandErrors, OnlyActionableOutcomesGetARecord) {
  using Kind = TerminalInputCommandError::Kind;
  const auto deferred =
      terminal_input_command_error(AppError::AgentInputDeferred{"program_blocked"});
  EXPECT_EQ(deferred.kind, Kind::Message);
  EXPECT_EQ(deferred.message, "Automated input deferred: program_blocked");
  const auto missing = terminal_input_command_error(AppError::ProcessNotFound{"4"});
  EXPECT_EQ(missing.kind, Kind::Message);
  EXPECT_EQ(missing.message, "Process not found: 4");
  const auto stale = terminal_input_command_error(AppError::TerminalRunEpochMismatch{"7", 3, 4});
  EXPECT_EQ(stale.kind, Kind::RunEpochMismatch);
  EXPECT_EQ(stale.record.details.dump(), R"({"actual":4,"expected":3,"terminalId":7})");
  EXPECT_EQ(
      terminal_input_command_error(AppError::TerminalInputDeadlineExceeded{true, "7", 3}).kind,
      Kind::DeadlineExceeded);
  EXPECT_EQ(terminal_input_command_error(AppError::TerminalInputRunUnhealthy{"7", 3}).kind,
            Kind::RunUnhealthy);
  EXPECT_EQ(
      terminal_input_command_error(
          AppError::partially_delivered(1, AppError::PartialDeliveryCause::WriteFailedAfterProgress,
                                        AppError::Other{"x"}))
          .kind,
      Kind::PartiallyDelivered);
}

TEST(TerminalCommandErrors, FailedEnterAfterItsMessageIsALaterSegmentWithTheCauseItNamed) {
  const AppError error =
      AppError::partially_delivered(5, AppError::PartialDeliveryCause::LaterSegmentFailed,
                                    AppError::TerminalInputRunClosed{"7", 1});
  const TerminalCommandError command = terminal_command_error(error);
  EXPECT_EQ(command.code, "input_partially_delivered");
  EXPECT_EQ(command.details["condition"], "later_segment_failed");
  EXPECT_EQ(command.details["deliveryScope"], "logical_input_operation");
  EXPECT_EQ(command.details["cause"], "PTY input run is closed");
  EXPECT_EQ(command.details["deliveredBytesAtLeast"], 5);
  EXPECT_EQ(command.details["retrySafe"], false);
  // Only a nested partial or bookkeeping record is carried; a plain cause is its text.
  EXPECT_FALSE(command.details.contains("nestedError"));
}

}  // namespace
}  // namespace plax::commands
