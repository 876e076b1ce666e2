#include "process/manager/exact_exit_delivery.hpp"

#include <fmt/format.h>

#include <thread>
#include <unordered_map>

#include "common/log.hpp"
#include "process/instance/process_exit.hpp"
#include "process/manager/exit_claim.hpp"

namespace plax {
namespace {

using Clock = std::chrono::steady_clock;

/// How often a stop that has not ended yet is observed again within its deadline.
constexpr std::chrono::milliseconds kStopObservationInterval{10};

AppError exact_failure(int64_t process_id, std::string_view why) {
  return AppError::Other{
      fmt::format("Could not complete exact exit for process {}: {}", process_id, why)};
}

std::optional<std::shared_ptr<ProcessControlReplySlot>> send_request(const ExactControlEntry& entry,
                                                                     ProcessControlKind kind) {
  if (!entry.queue) return std::nullopt;
  ProcessControlRequest request{kind};
  auto reply = request.reply;
  if (!entry.queue->send(std::move(request))) return std::nullopt;
  return reply;
}

std::optional<ProcessControlCompleted> completed_reply(
    const std::shared_ptr<ProcessControlReplySlot>& slot, Clock::time_point deadline) {
  std::optional<ProcessControlReply> reply = slot->receive_until(deadline);
  if (!reply) return std::nullopt;
  auto* completed = std::get_if<ProcessControlCompleted>(&*reply);
  if (!completed) return std::nullopt;
  return std::move(*completed);
}

std::string instance_name(const ProcessInstanceHandle& handle) {
  auto instance = handle->try_lock();
  return instance ? (*instance)->name : std::string("<unavailable>");
}

DeliveryPayloadKind payload_kind(ProcessControlKind purpose) {
  return purpose == ProcessControlKind::Kill ? DeliveryPayloadKind::Kill
                                             : DeliveryPayloadKind::Stop;
}

}  // namespace

std::vector<ExactControlEntry> snapshot_exact_control_owners(const ProcessManager& manager) {
  if (auto instances = manager.registry->try_list()) {
    std::unordered_map<int64_t, ProcessInstanceHandle> served;
    for (auto& owner : manager.control_owners->snapshot()) {
      served.emplace(owner.process_id, std::move(owner.instance));
    }
    for (auto& [process_id, instance] : *instances) {
      auto found = served.find(process_id);
      if (found != served.end() && found->second == instance) continue;
      std::optional<std::string> label;
      if (auto locked = instance->try_lock()) label = (*locked)->project_name;
      spawn_process_control_owner(manager.control_owners, manager.control_records, process_id,
                                  instance, std::move(label));
    }
  }
  std::vector<ExactControlEntry> entries;
  for (auto& owner : manager.control_owners->snapshot()) {
    entries.push_back(ExactControlEntry{owner.process_id, std::move(owner.queue),
                                        std::move(owner.label), std::move(owner.instance)});
  }
  return entries;
}

std::expected<ExactExitSubmission, AppError> submit_exact_exit_delivery(
    const ProcessManager& manager, const ExactControlEntry& entry, ProcessControlKind purpose,
    std::optional<CloseAuthority> authority) {
  const int64_t process_id = entry.process_id;
  if (!entry.instance) return std::unexpected(exact_failure(process_id, kExitDeliveryShutDown));
  bool closing_admitted = false;
  {
    auto tables = manager.lifecycle->lock();
    const auto admitted = [&] {
      if (!authority) return false;
      auto found = tables->close_admissions.find(authority->root_process_id);
      return found != tables->close_admissions.end() && found->second.token == authority->token;
    };
    closing_admitted = tables->closing.contains(process_id) && admitted();
    if (tables->closing.contains(process_id) && !closing_admitted) {
      return std::unexpected(AppError::Other{fmt::format(
          "Process {} is closing; refusing unrelated manager exit delivery", process_id)});
    }
  }
  if (manager.exits->lock()->state >= ExitDeliveryState::Draining) {
    return std::unexpected(exact_failure(process_id, kExitDeliveryShutDown));
  }
  auto delivery =
      lifecycle::try_reserve_lifecycle_delivery(manager.lifecycle, process_id, closing_admitted);
  if (!delivery) {
    return std::unexpected(
        exact_failure(process_id, exact_exit_delivery_error_text(ExactExitDeliveryError::Fenced)));
  }
  lifecycle::LifecycleClaim claim =
      lifecycle::submit_lifecycle_claim(manager.exits, entry.instance, process_id);
  {
    auto tables = manager.exits->lock();
    if (auto pending = tables->pending_deliveries.find(claim.key());
        pending != tables->pending_deliveries.end()) {
      pending->second.payload.kind = payload_kind(purpose);
    }
  }
  lifecycle::ExactControlReservation control =
      lifecycle::reserve_exact_control(manager.exact_controls, process_id, entry.queue);
  return ExactExitSubmission{std::move(control), std::move(claim), std::move(*delivery)};
}

std::vector<ExitDeliveryOutcome> run_exit_delivery_batch(
    const std::vector<ExactControlEntry>& batch, ProcessControlKind action,
    Clock::time_point deadline) {
  std::vector<std::optional<std::shared_ptr<ProcessControlReplySlot>>> replies;
  replies.reserve(batch.size());
  // Every action is queued before any reply is awaited: one deadline for the whole batch.
  for (const ExactControlEntry& entry : batch) replies.push_back(send_request(entry, action));

  std::vector<ExitDeliveryOutcome> outcomes;
  outcomes.reserve(batch.size());
  for (size_t index = 0; index < batch.size(); ++index) {
    const ExactControlEntry& entry = batch[index];
    ExitDeliveryOutcome outcome{entry.process_id, entry.label, std::nullopt};
    std::optional<ProcessControlCompleted> completed;
    if (replies[index]) completed = completed_reply(*replies[index], deadline);
    if (completed) {
      ExitDeliveryRecord record;
      record.handle = entry.instance;
      record.name = instance_name(entry.instance);
      record.pid = completed->pid_after_poll;
      record.process_id = entry.process_id;
      if (completed->pid_after_poll) {
        record.spawned = SpawnedOsProcess{*completed->pid_after_poll, completed->record.pgid};
      }
      record.exited = completed->not_running;
      record.killed =
          action == ProcessControlKind::Kill && completed->pid_after_poll && completed->not_running;
      outcome.delivered = std::move(record);
    }
    outcomes.push_back(std::move(outcome));
  }

  if (action != ProcessControlKind::Stop) return outcomes;
  // A stopped command may take a moment to end: observe it again until the deadline.
  while (Clock::now() < deadline) {
    bool waiting = false;
    for (size_t index = 0; index < batch.size(); ++index) {
      ExitDeliveryOutcome& outcome = outcomes[index];
      if (!outcome.delivered || outcome.delivered->exited) continue;
      auto slot = send_request(batch[index], ProcessControlKind::Observe);
      if (!slot) continue;
      auto observed = completed_reply(*slot, deadline);
      if (observed && observed->not_running) {
        outcome.delivered->exited = true;
      } else {
        waiting = true;
      }
    }
    if (!waiting) break;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(kStopObservationInterval, deadline - Clock::now()));
  }
  return outcomes;
}

ExitClaimResult ManagerExitClaimHandler::process_exit_claim(InFlightExitClaim& claim) {
  auto lookup = manager_.registry->try_find(claim.key().process_id);
  if (!lookup && lookup.error() == TryLockFailure::Poisoned) {
    return ExactExitDeliveryError::RegistryLockPoisoned;
  }
  std::optional<ProcessInstanceHandle> handle =
      lookup ? *lookup : manager_.registry->get_process_instance(claim.key().process_id);
  if (!handle || handle->get() != claim.key().run) return ExactExitDeliveryError::NotCurrent;
  auto instance = (*handle)->lock();
  if (!instance) return ExactExitDeliveryError::ExactLockPoisoned;
  if (auto polled = poll_process_exit(**instance); !polled) {
    log_line(fmt::format("Process {}", claim.key().process_id), polled.error());
  }
  std::optional<PendingExitTransition> transition = log_exit_transition(**instance);
  manager_.snapshots->store_process_record(process_record(**instance));
  if (!transition) return ExitClaimDelivered{1};
  claim.set_transition(2);
  return ExitClaimOwnedTransition{};
}

bool ManagerExitClaimHandler::record_agent_session_observation(const InFlightExitClaim&) {
  return true;
}

std::expected<ExactExitOutcome, AppError> present_exact_exit(const ProcessManager& manager,
                                                             int64_t process_id,
                                                             const ProcessInstanceHandle& handle,
                                                             std::optional<std::string> reason,
                                                             lifecycle::LifecycleClaim claim) {
  ManagerExitClaimHandler handler(manager);
  ExactExitRequest request;
  request.process_id = process_id;
  request.run = handle;
  request.source = ExactExitSource::Manager;
  request.reason = std::move(reason);
  request.capability.emplace(std::move(claim));
  return complete_exact_exit(manager.exits, manager.lifecycle, handler, std::move(request));
}

}  // namespace plax
