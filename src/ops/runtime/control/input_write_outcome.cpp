#include "ops/runtime/control/input_write_outcome.hpp"

#include <thread>

#include <fmt/format.h>

#include "common/log.hpp"
#include "ops/runtime/control/input_policy_check.hpp"
#include "process/pty/input_admission/input_delivery_failure.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

constexpr auto kLaneWait = 10s;
constexpr auto kLanePoll = 25ms;
constexpr auto kWriteDeadline = 10s;
constexpr auto kSubmitWindow = 30s;
/// Agent messages longer than this are pasted.
constexpr uint64_t kAgentPasteThreshold = 1000;

/// Waits until this delivery is the run's one automated operation.
std::expected<InputOperationGuard, AppError> wait_for_input_lane(PtyWriterHandle& writer,
                                                                 bool override_flag) {
  const PtyInstant until = PtyClock::now() + kLaneWait;
  while (true) {
    auto begun = begin_input_operation(writer, override_flag, nullptr, PtyClock::now());
    if (begun) return std::move(*begun);
    if (begun.error() == InputOperationRefusal::Uncertain) {
      return std::unexpected(AppError::AgentInputUncertain{});
    }
    const PtyInstant now = PtyClock::now();
    if (now >= until) return std::unexpected(AppError::AgentInputDeferred{"input_in_flight"});
    std::this_thread::sleep_for(std::min<PtyClock::duration>(kLanePoll, until - now));
  }
}

}  // namespace

std::expected<void, CommitRefusal> commit_input_write(ProcessDatabase& database,
                                                      InputDecisionCell& cell,
                                                      int64_t target_process_id,
                                                      std::optional<int64_t> actor_process_id) {
  const PolicyDecision decision =
      check_mcp_input_policy(database, target_process_id, actor_process_id);
  if (decision.kind == PolicyDecision::Kind::Allowed) {
    if (cell.claim_input_decision(InputDecisionCell::State::HandedToTerminal)) return {};
    InputRefusal refusal{"write_not_committed",
                         "send_input timed out before any input was accepted",
                         nlohmann::ordered_json{{"accepted", false}, {"timed_out", true}}};
    return std::unexpected(CommitRefusal{std::move(refusal), McpInputSettledStatus::Undelivered});
  }
  auto refusal = build_policy_refusal(decision, target_process_id);
  const auto status = decision.kind == PolicyDecision::Kind::Denied
                          ? McpInputSettledStatus::Rejected
                          : McpInputSettledStatus::Undelivered;
  return std::unexpected(CommitRefusal{std::move(*refusal), status});
}

InputRefusal settle_refused_write(ProcessDatabase& database, InputRegistration& registration,
                                  CommitRefusal refusal) {
  settle_input_audit(database, registration.audit_id, refusal.audit_status, 0,
                     refusal.refusal.code);
  registration.guard.settle(DeliveryStatus::Undelivered, 0, refusal.refusal.code);
  return std::move(refusal.refusal);
}

std::expected<uint64_t, AppError> wait_for_input_interaction_state(
    const TimerDeliveryContext& context, int64_t process_id, uint64_t expected_run_epoch,
    std::string text, bool submit, bool interaction) {
  auto writer = get_process_pty_writer(*context.registry, process_id);
  if (!writer) return std::unexpected(writer.error());
  if (writer->run_epoch != expected_run_epoch) {
    return std::unexpected(AppError::TerminalRunEpochMismatch{
        std::to_string(process_id), expected_run_epoch, writer->run_epoch});
  }
  auto guard = wait_for_input_lane(*writer->handle, interaction);
  if (!guard) return std::unexpected(std::move(guard.error()));

  AutomatedMessageRequest request;
  request.process_id = process_id;
  request.message = std::move(text);
  request.submit = submit;
  request.options.paste_threshold_bytes = kAgentPasteThreshold;
  request.options.interaction = interaction;
  request.expected_run_epoch = expected_run_epoch;
  request.deadline = PtyClock::now() + kWriteDeadline;
  request.guard = std::move(*guard);
  auto written = deliver_automated_message(*context.registry, std::move(request));
  if (!written) return std::unexpected(std::move(written.error()));
  if (auto* bytes = std::get_if<uint64_t>(&*written)) return *bytes;
  PendingSubmit pending = std::get<PendingSubmit>(std::move(*written));
  pending.confirmation_window = PtyClock::now() + kSubmitWindow;
  return submit_pending_with_window(context, pending);
}

std::expected<uint64_t, AppError> map_input_delivery_outcome(
    ProcessDatabase& database, InputRegistration& registration,
    std::expected<uint64_t, AppError> result) {
  const DeliveryOutcome outcome = classify_delivery_outcome(result);
  std::optional<std::string> reason;
  if (!outcome.code.empty()) reason = outcome.code;
  switch (outcome.kind) {
    case DeliveryOutcomeKind::Delivered:
      settle_input_audit(database, registration.audit_id, McpInputSettledStatus::Delivered,
                         outcome.value, std::nullopt);
      registration.guard.settle(DeliveryStatus::Delivered, outcome.value, std::nullopt);
      break;
    case DeliveryOutcomeKind::Refused:
      settle_input_audit(database, registration.audit_id, McpInputSettledStatus::Undelivered, 0,
                         reason);
      registration.guard.settle(DeliveryStatus::Undelivered, 0, reason);
      break;
    case DeliveryOutcomeKind::Unknown:
      settle_input_audit(database, registration.audit_id, McpInputSettledStatus::Uncertain,
                         outcome.value, reason);
      registration.guard.settle(DeliveryStatus::Uncertain, outcome.value, reason);
      break;
  }
  return result;
}

void settle_input_audit(ProcessDatabase& database, int64_t audit_id, McpInputSettledStatus status,
                        uint64_t bytes_delivered_at_least,
                        const std::optional<std::string>& reason) {
  auto updated =
      update_mcp_input_audit(database, audit_id, status, bytes_delivered_at_least, reason);
  if (updated && *updated) return;
  const std::string result =
      updated ? "Ok(false)" : fmt::format("Err({})", updated.error().display());
  log_info("MCP", "Failed to settle {} input audit: {}", mcp_input_settled_status_text(status),
           result);
}

}  // namespace plax
