#include "process/instance/session_identity/agent_session_identity_authority.hpp"

#include "common/log.hpp"

namespace plax {
namespace {

/// Rank strength as a source's distance from the weakest known rank (3); both forms wrap
/// in 8 bits, so an unknown rank compares as the strongest of all.
uint8_t headroom(uint8_t rank) { return static_cast<uint8_t>(3 - rank); }
uint8_t flipped(uint8_t rank) { return static_cast<uint8_t>(rank ^ 3); }

bool known(uint8_t rank) { return rank != kUnknownSessionRank; }

SessionRejection reject(SessionRejectionReason reason, uint8_t rank) { return {reason, rank}; }

template <typename State>
bool same_run(const State& state, const SessionObservation& seen) {
  return state.epoch == seen.epoch && state.launch_mode == seen.launch_mode &&
         state.requested_session == seen.initial_requested_session &&
         state.requested_session == seen.requested_session &&
         state.launch_descriptor == seen.launch_descriptor;
}

}  // namespace

SessionAuthorityResult<SessionSeed> AgentSessionIdentityAuthority::seed(
    uint64_t instance_run_epoch, uint64_t epoch, uint8_t launch_mode, RequestedSession requested,
    std::optional<AgentLaunchDescriptor> descriptor) {
  SessionSeed seed;
  seed.epoch = epoch == 0 ? 1 : epoch;
  seed.clear_process_statistics = seed.epoch != instance_run_epoch;
  if (requested.carries_id()) {
    seed.resume_session = {ResumeSession::Kind::Id, requested.id};
  } else if (requested.form == RequestedSession::Form::WithoutId) {
    seed.resume_session = {ResumeSession::Kind::WithoutId, {}};
  }
  auto state = state_.lock();
  if (!state) return std::unexpected(SessionIdentityAuthorityPoisoned{});
  (*state)->launch_descriptor = std::move(descriptor);
  (*state)->current_session_id =
      requested.carries_id() ? std::optional<std::string>(requested.id) : std::nullopt;
  (*state)->requested_session = std::move(requested);
  (*state)->epoch = seed.epoch;
  (*state)->rank = kUnknownSessionRank;
  (*state)->launch_mode = launch_mode;
  return seed;
}

SessionAuthorityResult<std::optional<std::string>>
AgentSessionIdentityAuthority::current_session_id() {
  auto state = state_.lock();
  if (!state) return std::unexpected(SessionIdentityAuthorityPoisoned{});
  return (*state)->current_session_id;
}

SessionAuthorityResult<SessionObservationOutcome> AgentSessionIdentityAuthority::apply_observation(
    SessionIdentityStore& store, const SessionSighting& sighting) {
  if (const auto* rejection = std::get_if<SessionRejection>(&sighting)) return *rejection;
  const auto& seen = std::get<SessionObservation>(sighting);
  auto locked = state_.lock();
  if (!locked) return std::unexpected(SessionIdentityAuthorityPoisoned{});
  State& state = **locked;
  const uint8_t observed = seen.rank;
  if (!same_run(state, seen)) return reject(SessionRejectionReason::StaleRun, observed);

  auto adopt = [&]() -> SessionObservationOutcome {
    if (!state.launch_descriptor) {
      return reject(SessionRejectionReason::MissingDurableIdentity, observed);
    }
    if (!store.available()) return reject(SessionRejectionReason::PersistenceUnavailable, observed);
    auto persisted = store.persist_session_identity(seen.process_id, seen.observed_session_id,
                                                    *state.launch_descriptor);
    if (!persisted) {
      log_line(fmt::format("Process {}", seen.process_id),
               fmt::format("Failed to persist agent session identity: {}", persisted.error()));
      return reject(SessionRejectionReason::PersistenceFailed, observed);
    }
    if (!*persisted) return reject(SessionRejectionReason::DurableIdentityChanged, observed);
    SessionPersisted outcome{seen.observed_session_id, state.current_session_id, observed};
    state.current_session_id = seen.observed_session_id;
    state.rank = observed;
    return outcome;
  };

  if (!state.current_session_id) {
    if (seen.previous_session_id) return reject(SessionRejectionReason::StaleRun, observed);
    return adopt();
  }
  const std::string& current = *state.current_session_id;
  const uint8_t bound = state.rank;
  bool vouches = false;
  if (seen.previous_session_id) {
    if (*seen.previous_session_id != current) {
      return reject(SessionRejectionReason::StaleRun, observed);
    }
    if (seen.launch_mode == 0 && observed == 1) {
      vouches = known(bound) ? bound == 1
                             : state.requested_session.form == RequestedSession::Form::SecondForm &&
                                   state.requested_session.id == current;
    }
  }
  if (!known(bound) && !vouches) {
    return reject(SessionRejectionReason::ExistingIdentityWithoutSource, observed);
  }

  if (seen.observed_session_id == current) {
    if (known(bound) && headroom(bound) >= flipped(observed)) {
      return reject(SessionRejectionReason::Duplicate, observed);
    }
    auto confirmed = state.launch_descriptor
                         ? store.confirm_session_identity(seen.process_id, *state.launch_descriptor)
                         : std::unexpected(SessionRejectionReason::MissingDurableIdentity);
    if (!confirmed) return reject(confirmed.error(), observed);
    state.rank = observed;
    return SessionConfirmed{current, observed};
  }
  if (known(bound) && !vouches) {
    if (observed != 0 && flipped(observed) > headroom(bound)) return adopt();
    return SessionConflict{bound, observed};
  }
  return adopt();
}

SessionAuthorityResult<std::optional<SessionObservationOutcome>>
AgentSessionIdentityAuthority::reconcile_persisted(SessionIdentityStore& store,
                                                   const SessionSighting& sighting,
                                                   const std::optional<std::string>& persisted_id,
                                                   uint8_t persisted_rank) {
  using Decision = std::optional<SessionObservationOutcome>;
  const auto* seen = std::get_if<SessionObservation>(&sighting);
  if (seen == nullptr) return Decision{};
  auto locked = state_.lock();
  if (!locked) return std::unexpected(SessionIdentityAuthorityPoisoned{});
  State& state = **locked;
  if (state.launch_mode == kUnknownLaunchMode || !same_run(state, *seen) ||
      state.current_session_id != seen->observed_session_id || !known(state.rank) ||
      state.rank != seen->rank) {
    return Decision{};
  }
  const std::string& current = *state.current_session_id;
  const uint8_t bound = state.rank;
  if (persisted_id && *persisted_id == current) {
    if (!known(persisted_rank) || bound >= persisted_rank) return Decision{};
    return Decision{SessionConfirmed{current, bound}};
  }
  if (persisted_id) {
    uint8_t mapped;
    switch (persisted_rank) {
      case 1:
        mapped = 2;
        break;
      case 2:
        mapped = 1;
        break;
      case 3:
        mapped = 0;
        break;
      default:
        return Decision{};
    }
    if (mapped >= flipped(bound)) return Decision{};
  }
  if (!store.available()) return Decision{};
  auto reconciled = store.reconcile_session_identity(seen->process_id, current);
  if (!reconciled) {
    log_line(fmt::format("Process {}", seen->process_id),
             fmt::format("Failed to reconcile persisted agent session identity: {}",
                         reconciled.error()));
    return Decision{};
  }
  if (!*reconciled) return Decision{};
  return Decision{SessionPersisted{current, persisted_id, bound}};
}

void persist_resume_on_launch(SessionIdentityStore& store, int64_t process_id, bool value) {
  if (auto written = store.persist_resume_on_launch(process_id, value); !written) {
    log_line(fmt::format("Process {}", process_id),
             fmt::format("Failed to persist resume_on_launch={}: {}", value, written.error()));
  }
}

}  // namespace plax
