#include "ops/runtime/control/outbox_dispatch.hpp"

#include <fmt/format.h>

#include <array>

#include "common/log.hpp"
#include "todo_db/outbox_settlement.hpp"

namespace plax {
namespace {

constexpr std::string_view kMcpActorPrefix = "mcp-";

// Refusals that pass: the row stays pending and is dispatched again later.
constexpr std::array<std::string_view, 5> kPassingRefusals = {
    "missing_target", "shutdown", "queue_full", "missing_run", "worker_spawn_failed"};

bool is_passing(std::string_view reason) {
  for (auto passing : kPassingRefusals) {
    if (reason == passing) return true;
  }
  return false;
}

std::shared_ptr<agent_channels::AgentChannelsStore> available_store(const OutboxAccess* access) {
  if (access == nullptr || !access->store) return nullptr;
  auto store = access->store();
  return store ? *store : nullptr;
}

void emit(const OutboxDispatchContext& context, std::string_view event,
          const TimerDeliveryRequest& request, int64_t process_id, std::string_view reason) {
  if (!context.diagnostic) return;
  nlohmann::ordered_json fields;
  fields["timerId"] = request.timer_id;
  fields["processId"] = process_id;
  fields["reason"] = reason;
  context.diagnostic(event, fields);
}

std::optional<int64_t> resolve_target(const OutboxDispatchContext& context,
                                      const TimerDeliveryRequest& request) {
  if (request.target_process_id) return request.target_process_id;
  const std::string_view owner = request.owner_actor_id;
  if (owner.size() > kMcpActorPrefix.size() && owner.starts_with(kMcpActorPrefix) &&
      context.mcp_session_process_id) {
    return context.mcp_session_process_id(owner.substr(kMcpActorPrefix.size()));
  }
  return std::nullopt;
}

void persist_rejection(const OutboxDispatchContext& context, int64_t occurrence_id,
                       std::string_view reason) {
  auto store = available_store(context.outbox);
  if (!store) return;
  auto rejected = agent_channels::reject_pending_outbox_row(*store, occurrence_id, reason);
  if (!rejected) {
    log_line("Agent Channels", "Failed to persist timer rejection: " + rejected.error().display());
    return;
  }
  if (context.outbox->publish_timer_state_changed) context.outbox->publish_timer_state_changed();
}

}  // namespace

InputOrigin timer_input_origin(std::string_view owner_actor_id,
                               std::optional<int64_t> creator_process_id,
                               int64_t target_process_id) {
  if (owner_actor_id == "ui" || creator_process_id == target_process_id) return InputOrigin::Own;
  return creator_process_id ? InputOrigin::OtherProcess : InputOrigin::NoProcess;
}

void persist_delivery_text_or_reject(const OutboxDispatchContext& context,
                                     const TimerDeliveryRequest& request) {
  if (request.occurrence_id) {
    auto store = available_store(context.outbox);
    if (!store) return;
    auto stored = agent_channels::persist_outbox_delivery_text(*store, *request.occurrence_id,
                                                               request.delivery_text);
    if (!stored) {
      log_line("Agent Channels",
               "Failed to persist timer delivery text: " + stored.error().display());
      return;
    }
  }

  const auto target = resolve_target(context, request);
  if (!target) {
    context.deliveries->record_refused_timer_delivery({request.owner_actor_id, std::nullopt,
                                                       request.project_id, request.timer_id,
                                                       request.occurrence_id, "unbound_actor"});
    return;
  }

  QueuedInputDelivery delivery;
  delivery.target_process_id = *target;
  delivery.project_id = request.project_id;
  delivery.actor_id = request.owner_actor_id;
  delivery.text = request.delivery_text;
  delivery.append_enter = true;
  delivery.timer_id = request.timer_id;
  delivery.occurrence_id = request.occurrence_id;
  delivery.origin = timer_input_origin(request.owner_actor_id, request.creator_process_id, *target);
  delivery.creator_process_id = request.creator_process_id;
  auto queued = context.workers->enqueue_input_delivery(std::move(delivery));
  if (queued) return;

  std::string reason = std::move(queued.error());
  if (reason == "auto_restart_pending") {
    emit(context, "deferred", request, *target, reason);
    return;
  }
  if (reason == "missing_target" && context.process_row_exists) {
    auto exists = context.process_row_exists(*target);
    if (exists && !*exists) reason = "deleted_target";
  }
  if (!is_passing(reason) && request.occurrence_id) {
    persist_rejection(context, *request.occurrence_id, reason);
  }
  const bool recorded = context.deliveries->record_refused_timer_delivery(
      {request.owner_actor_id, *target, request.project_id, request.timer_id, request.occurrence_id,
       reason});
  emit(context, "rejected", request, *target, reason);
  if (recorded) {
    log_line("Agent Channels", fmt::format("Timer delivery rejected timer_id={} process_id={} "
                                           "reason={}",
                                           request.timer_id, *target, reason));
  }
}

}  // namespace plax
