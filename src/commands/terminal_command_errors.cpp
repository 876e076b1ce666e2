#include "commands/terminal_command_errors.hpp"

#include <fmt/format.h>

#include "commands/message_shape.hpp"
#include "process/manager/input_delivery_errors.hpp"

namespace plax::commands {
namespace {

/// Longer texts are never one of the fixed shapes (their ids and numbers are short).
constexpr size_t kLongestShapedMessage = 4096;

struct ShapeRule {
  std::string_view shape;
  TerminalErrorCode code;
};

// The messages the terminal layers write, most specific first.
constexpr ShapeRule kShapeRules[] = {
    {"Terminal {i} frame snapshot run epoch mismatch: expected {u}, got {u}",
     TerminalErrorCode::FrameSnapshotEpochMismatch},
    {"Terminal {i} history generation superseded: expected {u}, got {u}",
     TerminalErrorCode::GenerationSuperseded},
    {"Terminal {i} history cursor {u} is below retained floor {u}",
     TerminalErrorCode::CursorBelowFloor},
    {"Terminal {i} history cursor {u} is stale", TerminalErrorCode::StaleHistoryCursor},
    {"Terminal {i} run epoch mismatch: expected {u}, got {u}", TerminalErrorCode::RunEpochMismatch},
    {"Terminal {i} mismatch: expected {*}, got {*}", TerminalErrorCode::TerminalMismatch},
    {"Process not found: {*}", TerminalErrorCode::ProcessNotFound},
};

TerminalCommandError make(TerminalErrorCode code, std::string message, nlohmann::json details) {
  return {std::string(terminal_error_code_name(code)), std::move(message), std::move(details)};
}

TerminalCommandError plain(TerminalErrorCode code, std::string message) {
  return make(code, std::move(message), nlohmann::json());
}

TerminalErrorCode classify_message(std::string_view message) {
  if (message.size() > kLongestShapedMessage) return TerminalErrorCode::Internal;
  for (const ShapeRule& rule : kShapeRules) {
    if (matches_message_shape(message, rule.shape)) return rule.code;
  }
  return TerminalErrorCode::Internal;
}

}  // namespace

TerminalCommandError terminal_mismatch_error(int64_t terminal_id, std::string_view expected,
                                             std::string_view actual) {
  return make(
      TerminalErrorCode::TerminalMismatch,
      fmt::format("Terminal {} mismatch: expected {}, got {}", terminal_id, expected, actual),
      {{"terminalId", terminal_id}, {"expected", expected}, {"actual", actual}});
}

TerminalCommandError run_epoch_mismatch_error(int64_t terminal_id, uint64_t expected,
                                              uint64_t actual) {
  return make(TerminalErrorCode::RunEpochMismatch,
              fmt::format("Terminal {} run epoch mismatch: expected {}, got {}", terminal_id,
                          expected, actual),
              {{"terminalId", terminal_id}, {"expected", expected}, {"actual", actual}});
}

TerminalCommandError generation_superseded_error(int64_t terminal_id, uint64_t expected,
                                                 uint64_t actual) {
  return make(TerminalErrorCode::GenerationSuperseded,
              fmt::format("Terminal {} history generation superseded: expected {}, got {}",
                          terminal_id, expected, actual),
              {{"terminalId", terminal_id},
               {"expectedHistoryGeneration", expected},
               {"actualHistoryGeneration", actual}});
}

TerminalCommandError frame_snapshot_epoch_mismatch_error(int64_t terminal_id, uint64_t expected,
                                                         uint64_t actual) {
  return make(
      TerminalErrorCode::FrameSnapshotEpochMismatch,
      fmt::format("Terminal {} frame snapshot run epoch mismatch: expected {}, got {}", terminal_id,
                  expected, actual),
      {{"terminalId", terminal_id}, {"expectedRunEpoch", expected}, {"actualRunEpoch", actual}});
}

TerminalCommandError history_error_to_command_error(int64_t terminal_id,
                                                    const TerminalHistoryError& error) {
  struct Visitor {
    int64_t id;
    TerminalCommandError operator()(const HistoryTerminalMismatch& e) const {
      return terminal_mismatch_error(id, e.expected, e.actual);
    }
    TerminalCommandError operator()(const HistoryRunEpochMismatch& e) const {
      return run_epoch_mismatch_error(id, e.expected, e.actual);
    }
    TerminalCommandError operator()(const HistoryGenerationSuperseded& e) const {
      return generation_superseded_error(id, e.expected, e.actual);
    }
    TerminalCommandError operator()(const HistoryCursorBelowFloor& e) const {
      return make(TerminalErrorCode::CursorBelowFloor,
                  fmt::format("Terminal {} history cursor {} is below retained floor {}", id,
                              e.line_id, e.first_line_id),
                  {{"terminalId", id}, {"lineId", e.line_id}, {"firstLineId", e.first_line_id}});
    }
    TerminalCommandError operator()(const HistoryStaleCursor& e) const {
      return make(TerminalErrorCode::StaleHistoryCursor,
                  fmt::format("Terminal {} history cursor {} is stale", id, e.line_id),
                  {{"terminalId", id}, {"lineId", e.line_id}});
    }
  };
  return std::visit(Visitor{terminal_id}, error);
}

TerminalCommandError terminal_command_error(const AppError& error) {
  using E = AppError;
  if (error.is<E::ProcessNotFound>())
    return plain(TerminalErrorCode::ProcessNotFound, error.display());
  if (const auto* e = error.get_if<E::TerminalInputQueueFull>()) {
    return input_queue_full_error(terminal_id_number(e->terminal_id), e->run_epoch,
                                  e->request_bytes);
  }
  if (const auto* e = error.get_if<E::TerminalInputDeadlineExceeded>()) {
    return input_deadline_exceeded_error(terminal_id_number(e->terminal_id), e->run_epoch,
                                         e->delivery_may_have_occurred);
  }
  if (const auto* e = error.get_if<E::TerminalInputRunClosed>()) {
    return input_run_closed_error(terminal_id_number(e->terminal_id), e->run_epoch);
  }
  if (const auto* e = error.get_if<E::TerminalInputRunUnhealthy>()) {
    return input_run_unhealthy_error(terminal_id_number(e->terminal_id), e->run_epoch);
  }
  if (const auto* e = error.get_if<E::TerminalHumanOperationRejected>()) {
    return input_operation_rejected_error(e->condition, e->delivered_bytes_at_least,
                                          e->delivery_indeterminate);
  }
  if (const auto* e = error.get_if<E::InputDeliveredBookkeepingIndeterminate>()) {
    return bookkeeping_indeterminate_details(e->condition);
  }
  if (const auto* e = error.get_if<E::InputPartiallyDelivered>()) {
    return partial_delivery_record(*e);
  }
  if (error.is<E::TerminalRunEpochMismatch>()) {
    return plain(TerminalErrorCode::RunEpochMismatch, error.display());
  }
  if (error.is<E::TerminalResizeBusy>())
    return plain(TerminalErrorCode::ResizeBusy, error.display());
  std::string message = error.display();
  if (!error.is<E::Other>()) return plain(TerminalErrorCode::Internal, std::move(message));
  const TerminalErrorCode code = classify_message(message);
  return plain(code, std::move(message));
}

TerminalErrorCode code_of(const TerminalCommandError& error) {
  return parse_terminal_error_code(error.code).value_or(TerminalErrorCode::Internal);
}

std::string terminal_command_error_json(const TerminalCommandError& error) {
  const auto text = [](std::string_view value) {
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string out = "{\"code\":" + text(error.code) + ",\"message\":" + text(error.message);
  if (!error.details.is_null() && !(error.details.is_object() && error.details.empty())) {
    out += ",\"details\":";
    out += error.details.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  out += '}';
  return out;
}

}  // namespace plax::commands
