#pragma once

// Stopping or killing exactly the process instance an operation resolved: never a newer
// instance that took the same process id meanwhile, never an OS process whose pid was
// reused. Every request goes to the instance's control owner thread through its bounded
// queue, and every answer is awaited with a deadline. The exact stop observes the process
// after the stop and escalates to a kill, all answers within 4 s of its start.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "error.hpp"
#include "ops/closure/close_admission.hpp"
#include "process/instance/process_control_owner.hpp"
#include "process/manager/exact_exit_completion.hpp"
#include "process/manager/process_manager.hpp"

namespace plax {

/// Bounds the answers to the stop and the kill of one exact stop.
inline constexpr std::chrono::seconds kExactActionDeadline{4};
/// Bounds the observation between the stop and the kill.
inline constexpr std::chrono::seconds kExactObservationDeadline{3};
/// The observation ends when no more than this is left of it.
inline constexpr std::chrono::milliseconds kExactObservationMargin{25};
/// The longest sleep between two observations.
inline constexpr std::chrono::milliseconds kExactObservationInterval{50};

/// The stop ignored for the whole observation: the kill that followed.
inline constexpr std::string_view kStopForcedKillReason = "manager-stop-forced-kill";
/// Another operation interrupted the observation: the kill that followed.
inline constexpr std::string_view kInterruptedKillReason = "manager-kill";

/// The owner's answer to one request; nothing when no answer came by the deadline.
using ExactControlAnswer = std::optional<ProcessControlCompleted>;

/// Sends `action` to the owner of exactly `instance` (starting an owner when the instance
/// is still current and has none) and waits for the answer until `deadline`.
std::expected<ExactControlAnswer, AppError> exact_process_control_submit(
    const ProcessManager& manager, int64_t process_id, const ProcessInstanceHandle& instance,
    ProcessControlKind action, std::chrono::steady_clock::time_point deadline);

/// Submits a kill; no answer by `deadline` is an error.
std::expected<ProcessControlCompleted, AppError> submit_exact_kill(
    const ProcessManager& manager, int64_t process_id, const ProcessInstanceHandle& instance,
    std::chrono::steady_clock::time_point deadline);

/// How an exact stop ended.
struct ExactStopResult {
  /// The reason the exit was completed with: set only when a kill ended a running process.
  std::optional<std::string> kill_reason;
  ExactExitOutcome completion = ExactExitOutcome::Completed;
};

/// Stops the current instance of `process_id` exactly, escalating to a kill, and completes
/// its exit. `closure_authority` is the admission of the root of a closing tree the
/// process belongs to, if any.
std::expected<ExactStopResult, AppError> exact_process_control(
    const ProcessManager& manager, int64_t process_id,
    const ProcessCloseAdmission* closure_authority = nullptr);

}  // namespace plax
