#include "process/manager/lifecycle_tokens.hpp"

namespace plax::lifecycle {

OrderedLifecycleWork::OrderedLifecycleWork(OrderedLifecycleWork&& other) noexcept
    : coordinator_(std::move(other.coordinator_)),
      completion_(other.completion_),
      owner_key_(other.owner_key_),
      member_key_(other.member_key_),
      state_(std::exchange(other.state_, OrderedWorkState::Disarmed)) {}

OrderedLifecycleWork::~OrderedLifecycleWork() { release_ordered_lifecycle_work(*this); }

void release_ordered_lifecycle_work(OrderedLifecycleWork& work) {
  const bool armed =
      std::exchange(work.state_, OrderedWorkState::Disarmed) == OrderedWorkState::Armed;
  LifecycleCoordinatorHandle coordinator = std::move(work.coordinator_);
  if (!armed || !coordinator) return;
  auto tables = coordinator->lock();
  if (!tables->ordered_work_members.contains(work.member_key_)) return;
  tables->ordered_work_completions[work.owner_key_][work.member_key_] = work.completion_;
  coordinator->signal_change();
}

LifecycleClaim::LifecycleClaim(LifecycleClaim&& other) noexcept
    : ordered_work_(std::exchange(other.ordered_work_, std::nullopt)),
      exits_(std::move(other.exits_)),
      run_(std::move(other.run_)),
      state_(std::move(other.state_)),
      process_id_(other.process_id_),
      active_hold_(std::exchange(other.active_hold_, false)) {}

LifecycleClaim::~LifecycleClaim() { release_lifecycle_claim(*this); }

LifecycleClaim LifecycleClaim::share() const {
  state_->holders.fetch_add(1);
  return LifecycleClaim(exits_, run_, state_, process_id_);
}

void LifecycleClaim::mark_active() {
  if (!active_hold_) {
    state_->active.fetch_add(1);
    active_hold_ = true;
  }
  state_->retained.store(true);
}

void LifecycleClaim::hand_back() {
  if (!active_hold_) return;
  state_->hand_backs.fetch_add(1);
  active_hold_ = false;
}

void LifecycleClaim::drop_active_hold() {
  if (!active_hold_) return;
  active_hold_ = false;
  state_->active.fetch_sub(1);
}

void release_lifecycle_claim(LifecycleClaim& claim) {
  ClaimStateHandle state = std::move(claim.state_);
  ExitDeliveryCoordinatorHandle exits = std::move(claim.exits_);
  ExactRunIdentity run = std::move(claim.run_);
  std::optional<OrderedLifecycleWork> ordered = std::exchange(claim.ordered_work_, std::nullopt);
  if (state && exits) {
    const ExactRunKey key{claim.process_id_, run.get()};
    const bool had_active = std::exchange(claim.active_hold_, false);
    bool drained_path = false;
    uint64_t holders_left = 0;
    if (had_active) {
      const uint64_t active_left = state->active.fetch_sub(1) - 1;
      holders_left = state->holders.fetch_sub(1) - 1;
      if (active_left == 0) {
        drained_path = true;
        auto tables = exits->lock();
        auto found = tables->claims.find(key);
        if (found != tables->claims.end() && found->second == state && state->active.load() == 0 &&
            !state->closed.load()) {
          state->drained.store(true);
          exits->signal_change();
        }
      }
    }
    if (!drained_path) {
      if (!had_active) holders_left = state->holders.fetch_sub(1) - 1;
      if (holders_left == 0 && !state->retained.load()) {
        std::optional<PendingExitDelivery> removed_delivery;
        ClaimStateHandle removed_claim;
        {
          auto tables = exits->lock();
          auto found = tables->claims.find(key);
          if (found != tables->claims.end() && found->second == state &&
              state->holders.load() == 0 && !state->retained.load()) {
            if (auto pending = tables->pending_deliveries.find(key);
                pending != tables->pending_deliveries.end()) {
              removed_delivery = std::move(pending->second);
              tables->pending_deliveries.erase(pending);
            }
            removed_claim = std::move(found->second);
            tables->claims.erase(found);
          }
          exits->signal_change();
        }
      }
    }
  }
  if (ordered) release_ordered_lifecycle_work(*ordered);
}

LifecycleClaim submit_lifecycle_claim(const ExitDeliveryCoordinatorHandle& exits,
                                      ExactRunIdentity run, int64_t process_id,
                                      std::optional<OrderedLifecycleWork> ordered_work) {
  auto state = std::make_shared<LifecycleClaimState>();
  {
    auto tables = exits->lock();
    const ExactRunKey key{process_id, run.get()};
    tables->claims[key] = state;
    tables->pending_deliveries[key] = PendingExitDelivery{std::nullopt, state};
    exits->signal_change();
  }
  return LifecycleClaim(exits, std::move(run), std::move(state), process_id,
                        std::move(ordered_work));
}

SharedLifecycleDeliveryHold::~SharedLifecycleDeliveryHold() {
  if (coordinator_) release_shared_lifecycle_delivery_hold(*coordinator_, process_id_);
}

void release_shared_lifecycle_delivery_hold(ProcessLifecycleCoordinator& coordinator,
                                            int64_t process_id) {
  auto tables = coordinator.lock();
  if (auto found = tables->shared_delivery_holds.find(process_id);
      found != tables->shared_delivery_holds.end()) {
    if (found->second <= 1) {
      tables->shared_delivery_holds.erase(found);
    } else {
      --found->second;
    }
  }
  coordinator.signal_change();
}

LifecycleDeliveryReservation LifecycleDeliveryReservation::exact(
    LifecycleCoordinatorHandle coordinator, int64_t process_id) {
  LifecycleDeliveryReservation reservation(Kind::Exact, process_id);
  reservation.coordinator_ = std::move(coordinator);
  return reservation;
}

LifecycleDeliveryReservation LifecycleDeliveryReservation::shared(
    std::shared_ptr<SharedLifecycleDeliveryHold> hold, int64_t process_id) {
  LifecycleDeliveryReservation reservation(Kind::Shared, process_id);
  reservation.hold_ = std::move(hold);
  return reservation;
}

LifecycleDeliveryReservation LifecycleDeliveryReservation::none(
    LifecycleCoordinatorHandle coordinator, int64_t process_id) {
  LifecycleDeliveryReservation reservation(Kind::None, process_id);
  reservation.coordinator_ = std::move(coordinator);
  return reservation;
}

LifecycleDeliveryReservation::LifecycleDeliveryReservation(
    LifecycleDeliveryReservation&& other) noexcept
    : coordinator_(std::move(other.coordinator_)),
      hold_(std::move(other.hold_)),
      process_id_(other.process_id_),
      kind_(other.kind_),
      released_(std::exchange(other.released_, true)) {}

LifecycleDeliveryReservation::~LifecycleDeliveryReservation() {
  release_lifecycle_delivery_reservation(*this);
}

void release_lifecycle_delivery_reservation(LifecycleDeliveryReservation& reservation) {
  if (std::exchange(reservation.released_, true)) return;
  LifecycleCoordinatorHandle coordinator = std::move(reservation.coordinator_);
  reservation.hold_.reset();
  if (reservation.kind_ != LifecycleDeliveryReservation::Kind::Exact || !coordinator) return;
  auto tables = coordinator->lock();
  if (auto found = tables->delivery_reservations.find(reservation.process_id_);
      found != tables->delivery_reservations.end()) {
    if (found->second <= 1) {
      tables->delivery_reservations.erase(found);
    } else {
      --found->second;
    }
  }
  coordinator->signal_change();
}

std::optional<LifecycleDeliveryReservation> try_reserve_lifecycle_delivery(
    const LifecycleCoordinatorHandle& coordinator, int64_t process_id, bool closing_admitted) {
  {
    auto tables = coordinator->lock();
    if (tables->closing.contains(process_id) && !closing_admitted) return std::nullopt;
    ++tables->delivery_reservations[process_id];
    coordinator->signal_change();
  }
  return LifecycleDeliveryReservation::exact(coordinator, process_id);
}

ExactControlReservation::ExactControlReservation(ExactControlReservation&& other) noexcept
    : active_(std::exchange(other.active_, false)),
      registry_(std::move(other.registry_)),
      control_(std::move(other.control_)),
      token_(other.token_),
      process_id_(other.process_id_) {}

ExactControlReservation::~ExactControlReservation() {
  release_exact_control_reservation(process_id_, *this);
}

ExactControlReservation reserve_exact_control(const std::shared_ptr<ExactControlRegistry>& registry,
                                              int64_t process_id, std::shared_ptr<void> control) {
  uint64_t token = 0;
  {
    std::lock_guard lock(registry->mutex);
    token = registry->next_token++;
    registry->entries[process_id] = ExactControlRegistry::Entry{token};
  }
  return ExactControlReservation(registry, std::move(control), token, process_id);
}

void release_exact_control_reservation(int64_t process_id, ExactControlReservation& reservation) {
  if (!std::exchange(reservation.active_, false)) return;
  std::shared_ptr<ExactControlRegistry> registry = std::move(reservation.registry_);
  if (registry) {
    {
      std::lock_guard lock(registry->mutex);
      if (auto found = registry->entries.find(process_id);
          found != registry->entries.end() && found->second.token == reservation.token_) {
        registry->entries.erase(found);
      }
    }
    registry->wake.signal_one();
  }
  reservation.control_.reset();
}

}  // namespace plax::lifecycle
