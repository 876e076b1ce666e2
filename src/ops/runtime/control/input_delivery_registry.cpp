#include "ops/runtime/control/input_delivery_registry.hpp"

#include <algorithm>

namespace plax {

namespace {

template <typename T>
void push_bounded(std::deque<T>& list, T value, size_t bound) {
  list.push_back(std::move(value));
  while (list.size() > bound) list.pop_front();
}

}  // namespace

std::string_view registration_refusal_code(RegistrationRefusal refusal) {
  switch (refusal) {
    case RegistrationRefusal::ClosedTarget:
      return "closed_target";
    case RegistrationRefusal::AuditCapacity:
      return "audit_capacity";
    case RegistrationRefusal::DeliveryIdExhausted:
      return "delivery_id_exhausted";
  }
  return "closed_target";
}

InputDeliveryRegistry::InputDeliveryRegistry(uint64_t last_delivery_id) {
  state_.lock_ignoring_poison()->last_delivery_id = last_delivery_id;
}

std::optional<uint64_t> InputDeliveryRegistry::take_delivery_id(State& state) {
  if (state.last_delivery_id == std::numeric_limits<uint64_t>::max()) return std::nullopt;
  return ++state.last_delivery_id;
}

bool InputDeliveryRegistry::session_admits(const State& state,
                                           const DirectDeliveryRequest& request) {
  const auto live = state.live_sessions.find(request.actor_id);
  if (request.session_lease) {
    return live != state.live_sessions.end() && live->second == request.session_lease;
  }
  return live == state.live_sessions.end();
}

std::expected<uint64_t, RegistrationRefusal> InputDeliveryRegistry::register_direct_delivery(
    const DirectDeliveryRequest& request) {
  auto state = state_.lock_ignoring_poison();
  if (!request.admitted || !session_admits(*state, request) ||
      state->closed_actors.contains(request.actor_id) ||
      state->closed_processes.contains(request.process_id)) {
    return std::unexpected(RegistrationRefusal::ClosedTarget);
  }
  if (state->pending.size() >= kPendingDeliveryLimit) {
    return std::unexpected(RegistrationRefusal::AuditCapacity);
  }
  const auto id = take_delivery_id(*state);
  if (!id) return std::unexpected(RegistrationRefusal::DeliveryIdExhausted);
  InputDeliverySnapshot entry;
  entry.delivery_id = *id;
  entry.process_id = request.process_id;
  entry.run_epoch = request.run_epoch;
  entry.project_id = request.project_id;
  entry.actor_id = request.actor_id;
  entry.source = DeliverySource::Mcp;
  entry.status = DeliveryStatus::Pending;
  entry.created_at_epoch_ms = delivery_clock_now_ms();
  entry.direct_write = true;
  state->pending.emplace(*id, std::move(entry));
  return *id;
}

void InputDeliveryRegistry::settle_input_delivery(uint64_t delivery_id, DeliveryStatus status,
                                                  uint64_t bytes_delivered_at_least,
                                                  std::optional<std::string> reason) {
  auto state = state_.lock_ignoring_poison();
  auto found = state->pending.find(delivery_id);
  if (found == state->pending.end()) return;
  InputDeliverySnapshot settled = std::move(found->second);
  state->pending.erase(found);
  settled.status = status;
  settled.bytes_delivered_at_least = bytes_delivered_at_least;
  settled.reason = std::move(reason);
  push_bounded(state->recent_direct, std::move(settled), kRecentDeliveryHistory);
}

std::optional<uint64_t> InputDeliveryRegistry::next_delivery_id() {
  auto state = state_.lock_ignoring_poison();
  return take_delivery_id(*state);
}

void InputDeliveryRegistry::append_ended_queued_delivery(InputDeliverySnapshot snapshot) {
  auto state = state_.lock_ignoring_poison();
  push_bounded(state->recent_queued, std::move(snapshot), kRecentDeliveryHistory);
}

bool InputDeliveryRegistry::record_refused_timer_delivery(const RefusedTimerDelivery& refusal) {
  auto state = state_.lock_ignoring_poison();
  if (refusal.occurrence_id) {
    std::pair<int64_t, std::string> key{*refusal.occurrence_id, refusal.reason};
    if (std::ranges::find(state->refusal_keys, key) != state->refusal_keys.end()) return false;
    push_bounded(state->refusal_keys, std::move(key), kRefusalKeyHistory);
  }
  const auto id = take_delivery_id(*state);
  if (!id) return false;
  InputDeliverySnapshot entry;
  entry.delivery_id = *id;
  entry.process_id = refusal.process_id;
  entry.project_id = refusal.project_id;
  entry.actor_id = refusal.owner_actor_id;
  entry.source = DeliverySource::Timer;
  entry.timer_id = refusal.timer_id;
  entry.status = DeliveryStatus::Undelivered;
  entry.reason = refusal.reason;
  entry.created_at_epoch_ms = delivery_clock_now_ms();
  push_bounded(state->recent_queued, std::move(entry), kRecentDeliveryHistory);
  return true;
}

std::vector<InputDeliverySnapshot> InputDeliveryRegistry::snapshot_process_input_deliveries(
    int64_t process_id) {
  auto state = state_.lock_ignoring_poison();
  std::vector<InputDeliverySnapshot> taken;
  auto take = [&](const InputDeliverySnapshot& entry) {
    if (entry.process_id == process_id) taken.push_back(entry);
  };
  std::ranges::for_each(state->recent_queued, take);
  std::ranges::for_each(state->recent_direct, take);
  for (const auto& [id, entry] : state->pending) take(entry);
  std::ranges::sort(taken, {}, &InputDeliverySnapshot::delivery_id);
  return taken;
}

std::vector<InputDeliverySnapshot> InputDeliveryRegistry::recent_queued_deliveries() {
  auto state = state_.lock_ignoring_poison();
  return {state->recent_queued.begin(), state->recent_queued.end()};
}

void InputDeliveryRegistry::set_live_session(std::string actor_id, InputSessionLeaseHandle lease) {
  auto state = state_.lock_ignoring_poison();
  state->live_sessions.insert_or_assign(std::move(actor_id), std::move(lease));
}

void InputDeliveryRegistry::remove_live_session(std::string_view actor_id) {
  auto state = state_.lock_ignoring_poison();
  if (auto found = state->live_sessions.find(actor_id); found != state->live_sessions.end()) {
    state->live_sessions.erase(found);
  }
}

void InputDeliveryRegistry::close_actor(std::string actor_id) {
  state_.lock_ignoring_poison()->closed_actors.insert(std::move(actor_id));
}

void InputDeliveryRegistry::close_process(int64_t process_id) {
  state_.lock_ignoring_poison()->closed_processes.insert(process_id);
}

InputDeliveryGuard::~InputDeliveryGuard() {
  if (registry_ != nullptr) {
    registry_->settle_input_delivery(delivery_id_, DeliveryStatus::Uncertain, 0,
                                     "direct_write_outcome_unknown");
  }
}

void InputDeliveryGuard::settle(DeliveryStatus status, uint64_t bytes_delivered_at_least,
                                std::optional<std::string> reason) {
  if (registry_ == nullptr) return;
  std::exchange(registry_, nullptr)
      ->settle_input_delivery(delivery_id_, status, bytes_delivered_at_least, std::move(reason));
}

}  // namespace plax
