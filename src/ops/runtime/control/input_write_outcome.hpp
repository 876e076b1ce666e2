#pragma once

// The end of a direct programmatic delivery: the commit just before the first byte, the
// agent write that waits for the target's input lane and its submit, and the settlement of
// the audit row and the registry entry from the write's result.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "error.hpp"
#include "ops/runtime/control/input_audit_registration.hpp"
#include "ops/runtime/control/input_decision_cell.hpp"
#include "process/manager/timer_input_delivery.hpp"

namespace plax {

/// A refusal of the commit step with the audit status it settles with.
struct CommitRefusal {
  InputRefusal refusal;
  McpInputSettledStatus audit_status = McpInputSettledStatus::Undelivered;
};

/// Checks the policy again and claims the decision cell for the hand-over to the terminal.
std::expected<void, CommitRefusal> commit_input_write(ProcessDatabase& database,
                                                      InputDecisionCell& cell,
                                                      int64_t target_process_id,
                                                      std::optional<int64_t> actor_process_id);

/// Settles the audit row, then the registry entry, of a commit refusal; returns the refusal.
InputRefusal settle_refused_write(ProcessDatabase& database, InputRegistration& registration,
                                  CommitRefusal refusal);

/// Writes text into an agent: waits up to 10 s for the input lane, writes the message and,
/// when it submits, presses its Enter within a 30 s window. The bytes written, or the error;
/// every failure after text bytes were written is a partial delivery. An interaction is
/// written exactly as given, control codes included.
std::expected<uint64_t, AppError> wait_for_input_interaction_state(
    const TimerDeliveryContext& context, int64_t process_id, uint64_t expected_run_epoch,
    std::string text, bool submit, bool interaction = false);

/// Settles the audit row, then the registry entry, from a write's result; the result is
/// handed back unchanged.
std::expected<uint64_t, AppError> map_input_delivery_outcome(
    ProcessDatabase& database, InputRegistration& registration,
    std::expected<uint64_t, AppError> result);

/// Updates the audit row while it is "attempted"; a row settled already or a failed update
/// is logged.
void settle_input_audit(ProcessDatabase& database, int64_t audit_id, McpInputSettledStatus status,
                        uint64_t bytes_delivered_at_least,
                        const std::optional<std::string>& reason);

}  // namespace plax
