#include "error.hpp"

#include <fmt/format.h>

namespace plax {

namespace {

template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

constexpr std::string_view kVariantNames[] = {
    "Io",
    "Yaml",
    "ConfigNotFound",
    "ProjectNotFound",
    "ProcessNotFound",
    "ProcessAlreadyRunning",
    "Network",
    "Update",
    "Migration",
    "Feedback",
    "Database",
    "TerminalRunEpochMismatch",
    "TerminalInputQueueFull",
    "AgentInputDeferred",
    "AgentInputUnsupported",
    "TerminalHumanOperationRejected",
    "AgentInputUncertain",
    "TerminalInputDeadlineExceeded",
    "TerminalInputRunClosed",
    "TerminalInputRunUnhealthy",
    "InputDeliveredBookkeepingIndeterminate",
    "InputPartiallyDelivered",
    "TerminalResizeBusy",
    "Other",
};
static_assert(std::size(kVariantNames) == std::variant_size_v<AppError::Variant>);

}  // namespace

AppError AppError::partially_delivered(uint64_t delivered_bytes_at_least,
                                       PartialDeliveryCause cause, AppError nested) {
  return InputPartiallyDelivered{delivered_bytes_at_least, cause,
                                 std::make_shared<const AppError>(std::move(nested))};
}

std::string AppError::display() const {
  return std::visit(
      Overloaded{
          [](const Io& e) { return "IO error: " + e.message; },
          [](const Yaml& e) { return "YAML parse error: " + e.message; },
          [](const ConfigNotFound& e) { return "Config not found: " + e.message; },
          [](const ProjectNotFound& e) { return "Project not found: " + e.message; },
          [](const ProcessNotFound& e) { return "Process not found: " + e.message; },
          [](const ProcessAlreadyRunning& e) { return "Process already running: " + e.message; },
          [](const Network& e) { return "Network error: " + e.message; },
          [](const Update& e) { return "Update error: " + e.message; },
          [](const Migration& e) { return "Migration error: " + e.message; },
          [](const Feedback& e) { return "Feedback error: " + e.message; },
          [](const Database& e) { return "Database error: " + e.message; },
          [](const TerminalRunEpochMismatch& e) {
            return fmt::format("Terminal {} run epoch mismatch: expected {}, got {}", e.terminal_id,
                               e.expected_run_epoch, e.actual_run_epoch);
          },
          [](const TerminalInputQueueFull&) { return std::string("PTY input queue is full"); },
          [](const AgentInputDeferred& e) { return "Automated input deferred: " + e.reason; },
          [](const AgentInputUnsupported& e) { return e.message; },
          [](const TerminalHumanOperationRejected& e) {
            return "Human input operation rejected: " + e.condition;
          },
          [](const AgentInputUncertain&) {
            return std::string(
                "Automated input paused after an incomplete delivery; it resumes once someone "
                "presses Enter in that terminal or the process restarts");
          },
          [](const TerminalInputDeadlineExceeded&) {
            return std::string("PTY input delivery deadline exceeded");
          },
          [](const TerminalInputRunClosed&) { return std::string("PTY input run is closed"); },
          [](const TerminalInputRunUnhealthy&) {
            return std::string(
                "PTY input run is unhealthy; restart this process before entering more input");
          },
          [](const InputDeliveredBookkeepingIndeterminate&) {
            return std::string(
                "PTY input was delivered, but bookkeeping is indeterminate; retry is unsafe");
          },
          [](const InputPartiallyDelivered& e) {
            return "PTY input operation was partially delivered; retry is unsafe: " +
                   (e.nested_error ? e.nested_error->display() : std::string());
          },
          [](const TerminalResizeBusy& e) { return e.message; },
          [](const Other& e) { return e.message; },
      },
      value_);
}

std::string_view AppError::variant_name() const { return kVariantNames[value_.index()]; }

std::string_view bookkeeping_condition_code(AppError::BookkeepingCondition condition) {
  switch (condition) {
    case AppError::BookkeepingCondition::ProcessInstancePoisoned:
      return "process_instance_poisoned";
    case AppError::BookkeepingCondition::AttentionActivityPoisoned:
      return "attention_activity_poisoned";
    case AppError::BookkeepingCondition::ProcessInstanceAndAttentionActivityPoisoned:
      return "process_instance_and_attention_activity_poisoned";
  }
  return {};
}

std::string_view partial_delivery_cause_code(AppError::PartialDeliveryCause cause) {
  switch (cause) {
    case AppError::PartialDeliveryCause::WriteFailedAfterProgress:
      return "write_failed_after_progress";
    case AppError::PartialDeliveryCause::FlushFailedAfterProgress:
      return "flush_failed_after_progress";
    case AppError::PartialDeliveryCause::LaterSegmentFailed:
      return "later_segment_failed";
  }
  return {};
}

}  // namespace plax
