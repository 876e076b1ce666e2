#include "process/pty/input_admission/input_delivery_failure.hpp"

namespace plax {
namespace {

constexpr std::string_view kOutcomeUnknown = "delivery_outcome_unknown";

nlohmann::json nested_error_json(const TerminalCommandError& nested) {
  try {
    // Serialising proves the nested object can be written as it stands.
    (void)nested.details.dump();
    return nlohmann::json{
        {"code", nested.code}, {"message", nested.message}, {"details", nested.details}};
  } catch (const nlohmann::json::exception& error) {
    return nlohmann::json{
        {"code", "internal"},
        {"message", "Failed to serialize nested terminal command error"},
        {"details", {{"cause", error.what()}, {"originalMessage", nested.message}}}};
  }
}

DeliveryOutcome refused(std::string code) {
  return {DeliveryOutcomeKind::Refused, 0, std::move(code)};
}

DeliveryOutcome unknown(uint64_t delivered) {
  return {DeliveryOutcomeKind::Unknown, delivered, std::string(kOutcomeUnknown)};
}

}  // namespace

TerminalCommandError bookkeeping_indeterminate_details(AppError::BookkeepingCondition condition) {
  nlohmann::json details = {{"bookkeepingIndeterminate", true},
                            {"condition", bookkeeping_condition_code(condition)},
                            {"delivered", true},
                            {"deliveryScope", "pty_write_all_and_flush"},
                            {"retrySafe", false}};
  return {"input_delivered_bookkeeping_indeterminate",
          "PTY input was delivered, but bookkeeping is indeterminate; retry is unsafe",
          std::move(details)};
}

TerminalCommandError partial_delivery_details(uint64_t delivered_bytes_at_least,
                                              AppError::PartialDeliveryCause condition,
                                              std::string_view cause,
                                              const std::optional<TerminalCommandError>& nested) {
  const bool later_segment = condition == AppError::PartialDeliveryCause::LaterSegmentFailed;
  nlohmann::json details = {
      {"cause", cause},
      {"condition", partial_delivery_cause_code(condition)},
      {"delivered", true},
      {"deliveredBytesAtLeast", delivered_bytes_at_least},
      {"deliveryScope", later_segment ? "logical_input_operation" : "pty_write_and_flush"},
      {"partialDelivery", true},
      {"retrySafe", false}};
  if (nested) details["nestedError"] = nested_error_json(*nested);
  return {"input_partially_delivered",
          "PTY input operation was partially delivered; retry is unsafe", std::move(details)};
}

DeliveryOutcome classify_delivery_outcome(const std::expected<uint64_t, AppError>& result) {
  if (result) return {DeliveryOutcomeKind::Delivered, *result, ""};
  const AppError& error = result.error();
  if (error.is<AppError::ProcessNotFound>()) return refused("process_not_found");
  if (error.is<AppError::TerminalRunEpochMismatch>()) return refused("stale_run");
  if (const auto* e = error.get_if<AppError::AgentInputDeferred>()) return refused(e->reason);
  if (const auto* e = error.get_if<AppError::AgentInputUnsupported>()) return refused(e->reason);
  if (error.is<AppError::AgentInputUncertain>()) return refused("uncertain_run");
  if (const auto* e = error.get_if<AppError::TerminalInputDeadlineExceeded>()) {
    return e->delivery_may_have_occurred ? unknown(0) : refused("deadline_exceeded");
  }
  if (const auto* e = error.get_if<AppError::TerminalHumanOperationRejected>()) {
    return unknown(e->delivered_bytes_at_least);
  }
  if (const auto* e = error.get_if<AppError::InputPartiallyDelivered>()) {
    return unknown(e->delivered_bytes_at_least);
  }
  if (const auto* e = error.get_if<AppError::Other>()) {
    return e->message.find("No PTY available") != std::string::npos ? refused("no_pty")
                                                                    : unknown(0);
  }
  return unknown(0);
}

}  // namespace plax
