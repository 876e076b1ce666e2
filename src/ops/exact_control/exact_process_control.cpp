#include "ops/exact_control/exact_process_control.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "process/manager/exact_exit_delivery.hpp"
#include "process/manager/process_operation_lock.hpp"
#include "process/manager/runtime_release.hpp"

namespace plax {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point after(Clock::time_point start, Clock::duration interval) {
  if (start > Clock::time_point::max() - interval) return start;
  return start + interval;
}

AppError control_error(std::string_view format, int64_t process_id, ProcessControlKind action) {
  return AppError::Other{
      fmt::format(fmt::runtime(format), process_id, process_control_kind_name(action))};
}

AppError deadline_error(int64_t process_id, ProcessControlKind action) {
  return control_error(
      "Exact process control deadline exceeded for process {} during {}; the accepted action may "
      "still complete",
      process_id, action);
}

/// The queue of the owner registered for exactly `instance`.
std::shared_ptr<ProcessControlQueue> owner_queue(ProcessControlOwnerRegistry& owners,
                                                 int64_t process_id,
                                                 const ProcessInstanceHandle& instance) {
  for (ProcessControlOwnerRegistry::OwnerView& owner : owners.snapshot()) {
    if (owner.process_id == process_id && owner.instance == instance) return owner.queue;
  }
  return nullptr;
}

/// Starts an owner for `instance` while the registry, tried without waiting, still holds it.
std::expected<std::shared_ptr<ProcessControlQueue>, AppError> repair_owner(
    const ProcessManager& manager, int64_t process_id, const ProcessInstanceHandle& instance,
    ProcessControlKind action) {
  auto registered = manager.registry->try_find(process_id);
  if (!registered || !*registered || **registered != instance) {
    return std::unexpected(control_error(
        "Exact process control cannot be repaired for stale or unavailable process {} during {}",
        process_id, action));
  }
  std::optional<std::string> label;
  if (auto locked = instance->try_lock()) label = (*locked)->project_name;
  spawn_process_control_owner(manager.control_owners, manager.control_records, process_id, instance,
                              std::move(label));
  std::shared_ptr<ProcessControlQueue> queue =
      owner_queue(*manager.control_owners, process_id, instance);
  if (!queue) {
    return std::unexpected(control_error(
        "Exact process control unavailable for process {} during {}", process_id, action));
  }
  return queue;
}

/// Records `reason` as the manager's reason for the exit of the claimed run.
void set_claim_exit_reason(const ProcessManager& manager, const lifecycle::LifecycleClaim& claim,
                           std::string_view reason) {
  {
    auto tables = manager.exits->lock();
    if (auto pending = tables->pending_deliveries.find(claim.key());
        pending != tables->pending_deliveries.end()) {
      pending->second.reason = std::string(reason);
    }
  }
  manager.exits->signal_change();
}

}  // namespace

std::expected<ExactControlAnswer, AppError> exact_process_control_submit(
    const ProcessManager& manager, int64_t process_id, const ProcessInstanceHandle& instance,
    ProcessControlKind action, Clock::time_point deadline) {
  std::shared_ptr<ProcessControlQueue> queue =
      owner_queue(*manager.control_owners, process_id, instance);
  if (!queue) {
    auto repaired = repair_owner(manager, process_id, instance, action);
    if (!repaired) return std::unexpected(repaired.error());
    queue = std::move(*repaired);
  }

  ProcessControlRequest request{action};
  std::shared_ptr<ProcessControlReplySlot> slot = request.reply;
  if (auto sent = queue->send(std::move(request)); !sent) {
    if (sent.error() == ProcessControlQueue::SendError::Full) {
      return std::unexpected(control_error(
          "Exact process control queue is busy for process {} during {}", process_id, action));
    }
    return std::unexpected(control_error("Exact process control is closed for process {} during {}",
                                         process_id, action));
  }

  // A deadline already passed still polls once for an answer that is there.
  std::optional<ProcessControlReply> reply = slot->receive_until(deadline);
  if (!reply) {
    if (Clock::now() < deadline) {
      return std::unexpected(control_error(
          "Exact process control closed before process {} completed {}", process_id, action));
    }
    return ExactControlAnswer{};
  }
  if (auto* completed = std::get_if<ProcessControlCompleted>(&*reply)) {
    return ExactControlAnswer{std::move(*completed)};
  }
  if (std::holds_alternative<ProcessControlRefusedAdopted>(*reply)) {
    return std::unexpected(control_error(
        "Exact process control refused process {} during {} because an adopted PID without an "
        "authoritative OS handle may have been recycled",
        process_id, action));
  }
  return std::unexpected(control_error(
      "Exact process control refused process {} during {} because its state lock is poisoned",
      process_id, action));
}

std::expected<ProcessControlCompleted, AppError> submit_exact_kill(
    const ProcessManager& manager, int64_t process_id, const ProcessInstanceHandle& instance,
    Clock::time_point deadline) {
  auto answer = exact_process_control_submit(manager, process_id, instance,
                                             ProcessControlKind::Kill, deadline);
  if (!answer) return std::unexpected(answer.error());
  if (!*answer) return std::unexpected(deadline_error(process_id, ProcessControlKind::Kill));
  return std::move(**answer);
}

std::expected<ExactStopResult, AppError> exact_process_control(
    const ProcessManager& manager, int64_t process_id,
    const ProcessCloseAdmission* closure_authority) {
  ProcessOperationGuard operation =
      acquire_process_operation_lock(manager.lifecycle, process_id, false);
  const Clock::time_point start = Clock::now();
  const Clock::time_point action_deadline = after(start, kExactActionDeadline);
  const Clock::time_point observation_deadline = after(start, kExactObservationDeadline);

  auto instance = manager.registry->get_process(process_id);
  if (!instance) return std::unexpected(instance.error());
  const ExactControlEntry entry{
      process_id, manager.control_owners->queue_of(process_id), {}, *instance};
  std::optional<CloseAuthority> authority;
  if (closure_authority) authority = closure_authority->authority();
  // Every early return from here drops the submission, which releases the claim.
  auto submission = submit_exact_exit_delivery(manager, entry, ProcessControlKind::Stop, authority);
  if (!submission) return std::unexpected(submission.error());
  stop_provider_session_worker(*manager.provider_workers, process_id);
  if (auto work = submission->claim.take_ordered_work()) {
    lifecycle::release_ordered_lifecycle_work(*work);
  }
  submission->claim.mark_active();

  auto stopped = exact_process_control_submit(manager, process_id, *instance,
                                              ProcessControlKind::Stop, action_deadline);
  if (!stopped) return std::unexpected(stopped.error());
  if (!*stopped) return std::unexpected(deadline_error(process_id, ProcessControlKind::Stop));
  remove_restart_watcher(*manager.restart_watchers, process_id);
  lifecycle::release_exact_control_reservation(process_id, submission->control);
  ProcessControlCompleted held = std::move(**stopped);

  while (!held.not_running && !operation.interrupted()) {
    const Clock::time_point now = Clock::now();
    if (now >= observation_deadline) break;
    const auto remaining = observation_deadline - now;
    if (remaining <= kExactObservationMargin) break;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(remaining - kExactObservationMargin, kExactObservationInterval));
    auto observed = exact_process_control_submit(manager, process_id, *instance,
                                                 ProcessControlKind::Observe, observation_deadline);
    if (!observed) return std::unexpected(observed.error());
    if (!*observed) break;
    held = std::move(**observed);
  }

  std::optional<std::string> reason;
  if (!held.not_running) {
    const std::string_view chosen =
        operation.interrupted() ? kInterruptedKillReason : kStopForcedKillReason;
    set_claim_exit_reason(manager, submission->claim, chosen);
    auto killed = submit_exact_kill(manager, process_id, *instance, action_deadline);
    if (!killed) return std::unexpected(killed.error());
    // Whether the kill met the process still running.
    if (killed->pid_after_poll) reason = std::string(chosen);
  }

  lifecycle::LifecycleClaim claim = std::move(submission->claim);
  lifecycle::release_lifecycle_delivery_reservation(submission->delivery);
  auto completed = present_exact_exit(manager, process_id, *instance, reason, std::move(claim));
  if (!completed) return std::unexpected(completed.error());
  return ExactStopResult{std::move(reason), *completed};
}

}  // namespace plax
