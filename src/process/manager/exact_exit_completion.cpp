#include "process/manager/exact_exit_completion.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace plax {
namespace {

[[noreturn]] void unreachable(const char* what) {
  std::fprintf(stderr, "internal error: entered unreachable code: %s\n", what);
  std::abort();
}

AppError failure(int64_t process_id, std::string_view why) {
  return AppError::Other{
      fmt::format("Could not complete exact exit for process {}: {}", process_id, why)};
}

AppError failure(int64_t process_id, ExactExitDeliveryError error) {
  return failure(process_id, exact_exit_delivery_error_text(error));
}

bool draining_or_later(ExitDeliveryState state) { return state >= ExitDeliveryState::Draining; }

/// Takes one hand-back of `state`; false when it has none.
bool take_hand_back(const ClaimStateHandle& state) {
  if (!state) return false;
  uint64_t seen = state->hand_backs.load();
  while (seen > 0) {
    if (state->hand_backs.compare_exchange_weak(seen, seen - 1)) return true;
  }
  return false;
}

/// A manager without a claim takes over the claim of the run's pending delivery when that
/// claim has handed an active hold back.
void adopt_handed_back_claim(ExitDeliveryTables& tables, const ExactRunKey& key,
                             ClaimStateHandle& target) {
  auto pending = tables.pending_deliveries.find(key);
  if (pending == tables.pending_deliveries.end()) return;
  if (!take_hand_back(pending->second.claim)) return;
  if (!target) target = pending->second.claim;
}

struct TakenWork {
  InFlightExitClaim::Work work;
  ClaimStateHandle claim;
  uint8_t transition = 0;
  std::optional<uint8_t> record_transition;
  InFlightOutcome marker;
};

/// The work of an outcome slot other than the in-flight marker.
TakenWork work_of_slot(OutcomeSlot&& slot, const std::optional<std::string>& reason,
                       const ClaimStateHandle& claim, bool replace_reason) {
  TakenWork taken;
  if (auto* delivery = std::get_if<DeliveryOutcome>(&slot)) {
    if (replace_reason) delivery->reason = reason;
    if (!delivery->claim) delivery->claim = claim;
    taken.transition = delivery->transition;
    taken.claim = delivery->claim;
    taken.work = std::move(*delivery);
    return taken;
  }
  auto& recorded = std::get<RecordedOutcome>(slot);
  if (recorded.exit && !recorded.exit->claim) recorded.exit->claim = claim;
  taken.transition = recorded.first;
  taken.record_transition = recorded.first;
  taken.marker = InFlightOutcome{recorded.second != 0, recorded.exit && recorded.exit->has_detail};
  taken.claim = recorded.exit ? recorded.exit->claim : claim;
  taken.work = std::move(recorded);
  return taken;
}

/// Writes the in-flight marker and transition in place of the taken work.
void mark_in_flight(ExitDeliveryTables& tables, const ExactRunKey& key, const TakenWork& taken) {
  tables.outcome_slots[key] = taken.marker;
  tables.in_flight_transitions[key] = taken.transition;
}

}  // namespace

std::string_view exact_exit_delivery_error_text(ExactExitDeliveryError error) {
  switch (error) {
    case ExactExitDeliveryError::ShutDown:
      return "exit delivery coordinator is shut down";
    case ExactExitDeliveryError::Fenced:
      return "process lifecycle delivery is fenced";
    case ExactExitDeliveryError::NotCurrent:
      return "exact process handle is no longer current";
    case ExactExitDeliveryError::RegistryLockPoisoned:
      return "process registry lock is poisoned";
    case ExactExitDeliveryError::ExactLockPoisoned:
      return "exact process lock is poisoned";
  }
  return "exit delivery coordinator is shut down";
}

InFlightExitClaim::~InFlightExitClaim() {
  if (!settled_) abandon_exit_claim(*this);
}

void finish_exit_claim(InFlightExitClaim& claim, uint8_t /*result*/, bool /*retire*/) {
  if (std::exchange(claim.settled_, true)) return;
  auto tables = claim.exits_->lock();
  if (auto slot = tables->outcome_slots.find(claim.key_);
      slot != tables->outcome_slots.end() &&
      std::holds_alternative<InFlightOutcome>(slot->second)) {
    tables->outcome_slots.erase(slot);
  }
  tables->in_flight_transitions.erase(claim.key_);
  claim.exits_->signal_change();
}

void abandon_exit_claim(InFlightExitClaim& claim) {
  if (std::exchange(claim.settled_, true)) return;
  auto tables = claim.exits_->lock();
  auto slot = tables->outcome_slots.find(claim.key_);
  if (slot != tables->outcome_slots.end() &&
      std::holds_alternative<InFlightOutcome>(slot->second)) {
    tables->outcome_slots.erase(slot);
    // The work goes back where it was taken from, for the next caller to complete.
    if (auto* pending = std::get_if<PendingExitDelivery>(&claim.work_)) {
      if (pending->claim) tables->pending_deliveries.try_emplace(claim.key_, std::move(*pending));
    } else if (auto* delivery = std::get_if<DeliveryOutcome>(&claim.work_)) {
      tables->outcome_slots.emplace(claim.key_, std::move(*delivery));
    } else {
      tables->outcome_slots.emplace(claim.key_, std::move(std::get<RecordedOutcome>(claim.work_)));
    }
  }
  tables->in_flight_transitions.erase(claim.key_);
  claim.exits_->signal_change();
}

std::expected<ExactExitOutcome, AppError> complete_exact_exit(
    const ExitDeliveryCoordinatorHandle& exits, const LifecycleCoordinatorHandle& lifecycle,
    ExitClaimHandler& handler, ExactExitRequest request) {
  // Released on every path that returns; the run identity stays alive with the request.
  std::optional<lifecycle::LifecycleClaim> capability = std::move(request.capability);
  const int64_t process_id = request.process_id;
  const ExactRunKey key{process_id, request.run.get()};
  const bool start = request.source == ExactExitSource::Start;

  if (capability) {
    if (start)
      return std::unexpected(failure(process_id, "manager capability used by non-manager source"));
    if (capability->process_id() != process_id || capability->run() != key.run) {
      return std::unexpected(
          failure(process_id, "manager capability does not match the exact process"));
    }
  }

  std::optional<InFlightExitClaim> in_flight;
  if (capability) {
    if (auto ordered = capability->take_ordered_work()) ordered->disarm();
    if (!capability->holds_active()) {
      return std::unexpected(failure(process_id, ExactExitDeliveryError::Fenced));
    }
    const ClaimStateHandle state = capability->state();
    auto tables = exits->lock();
    if (draining_or_later(tables->state)) {
      return std::unexpected(failure(process_id, ExactExitDeliveryError::ShutDown));
    }
    while (!in_flight) {
      if (state->closed) {
        capability->drop_active_hold();
        return ExactExitOutcome::NothingToComplete;
      }
      auto entry = tables->claims.find(key);
      if (entry == tables->claims.end() || entry->second != state) {
        return std::unexpected(failure(process_id, ExactExitDeliveryError::ShutDown));
      }
      auto pending = tables->pending_deliveries.find(key);
      if (request.reason && pending != tables->pending_deliveries.end() &&
          pending->second.claim == state) {
        pending->second.reason = request.reason;
      }
      auto slot = tables->outcome_slots.find(key);
      if (slot == tables->outcome_slots.end()) {
        if (draining_or_later(tables->state)) {
          return std::unexpected(failure(process_id, ExactExitDeliveryError::ShutDown));
        }
        if (pending == tables->pending_deliveries.end() || pending->second.claim != state) {
          return std::unexpected(failure(process_id, ExactExitDeliveryError::ShutDown));
        }
        TakenWork taken{.work = std::move(pending->second), .claim = state, .transition = 2};
        tables->pending_deliveries.erase(pending);
        mark_in_flight(*tables, key, taken);
        in_flight.emplace(exits, key, std::move(taken.work), request.reason, state, std::nullopt);
        break;
      }
      if (std::holds_alternative<InFlightOutcome>(slot->second)) {
        tables.wait_for_change();
        continue;
      }
      OutcomeSlot work = std::move(slot->second);
      TakenWork taken = work_of_slot(std::move(work), request.reason, state, true);
      mark_in_flight(*tables, key, taken);
      in_flight.emplace(exits, key, std::move(taken.work), request.reason, state,
                        taken.record_transition);
    }
  } else {
    auto tables = exits->lock();
    while (!in_flight) {
      auto slot = tables->outcome_slots.find(key);
      if (slot != tables->outcome_slots.end()) {
        if (auto* marker = std::get_if<InFlightOutcome>(&slot->second)) {
          auto transition = tables->in_flight_transitions.find(key);
          if (start && marker->first_flag && transition != tables->in_flight_transitions.end() &&
              transition->second == 0) {
            return ExactExitOutcome::NothingToComplete;
          }
          exits->signal_change();
          tables.wait_for_change();
          continue;
        }
        if (auto* recorded = std::get_if<RecordedOutcome>(&slot->second);
            recorded && start && recorded->first == 0 && recorded->second != 0) {
          recorded->kind = 5;
          recorded->second = 1;
          return ExactExitOutcome::NothingToComplete;
        }
        ClaimStateHandle adopted;
        if (!start) adopt_handed_back_claim(*tables, key, adopted);
        OutcomeSlot work = std::move(slot->second);
        TakenWork taken = work_of_slot(std::move(work), request.reason, adopted, false);
        mark_in_flight(*tables, key, taken);
        in_flight.emplace(exits, key, std::move(taken.work), request.reason, taken.claim,
                          taken.record_transition);
        break;
      }
      if (start) {
        if (tables->state != ExitDeliveryState::Open) {
          return std::unexpected(failure(process_id, ExactExitDeliveryError::ShutDown));
        }
        TakenWork taken{.work = PendingExitDelivery{request.reason, nullptr}, .transition = 3};
        mark_in_flight(*tables, key, taken);
        in_flight.emplace(exits, key, std::move(taken.work), request.reason, nullptr, std::nullopt);
        tables.unlock();
        auto reserved = lifecycle::try_reserve_lifecycle_delivery(lifecycle, process_id);
        if (reserved) in_flight->reservation.emplace(std::move(*reserved));
        if (!in_flight->reservation) {
          // Dropping the record removes its marker and wakes every waiter.
          in_flight.reset();
          return std::unexpected(failure(process_id, ExactExitDeliveryError::Fenced));
        }
        break;
      }
      auto pending = tables->pending_deliveries.find(key);
      const ClaimStateHandle state =
          pending == tables->pending_deliveries.end() ? nullptr : pending->second.claim;
      const bool ready =
          state && ((state->drained && state->hand_backs == 0) || take_hand_back(state));
      if (!ready) {
        if (tables->state == ExitDeliveryState::Open) return ExactExitOutcome::NothingToComplete;
        return std::unexpected(failure(process_id, ExactExitDeliveryError::ShutDown));
      }
      if (pending == tables->pending_deliveries.end()) unreachable("manager action disappeared");
      pending->second.reason = request.reason;
      TakenWork taken{.work = std::move(pending->second), .claim = state, .transition = 2};
      tables->pending_deliveries.erase(pending);
      mark_in_flight(*tables, key, taken);
      in_flight.emplace(exits, key, std::move(taken.work), request.reason, state, std::nullopt);
    }
  }

  // The coordinator's lock is released here: the exit handling may take other locks.
  ExitClaimResult result = handler.process_exit_claim(*in_flight);
  if (auto* delivered = std::get_if<ExitClaimDelivered>(&result)) {
    finish_exit_claim(*in_flight, delivered->code, false);
    return ExactExitOutcome::NothingToComplete;
  }
  if (std::holds_alternative<ExitClaimOwnedTransition>(result)) {
    if (!in_flight->transition()) unreachable("in-flight exit claim lost its owned transition");
    if (handler.record_agent_session_observation(*in_flight)) {
      finish_exit_claim(*in_flight, *in_flight->transition(), true);
      return ExactExitOutcome::Completed;
    }
    abandon_exit_claim(*in_flight);
    return ExactExitOutcome::RolledBack;
  }
  if (std::holds_alternative<ExitClaimAbandoned>(result)) {
    abandon_exit_claim(*in_flight);
    return ExactExitOutcome::RolledBack;
  }
  const auto error = std::get<ExactExitDeliveryError>(result);
  finish_exit_claim(*in_flight, 0, true);
  return std::unexpected(failure(process_id, error));
}

}  // namespace plax
