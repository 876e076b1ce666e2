#include "process/attention/observations/record_agent_session_observation.hpp"

#include "process/attention/observations/session_id_format.hpp"
#include "process/manager/runtime_events/process_status_event.hpp"

namespace plax {
namespace {

constexpr std::string_view kObservationEvent = "agent-session-observation";
constexpr std::string_view kPersistedEvent = "agent-session-identity-persisted";
constexpr std::string_view kConfirmedEvent = "agent-session-identity-confirmed";
constexpr std::string_view kConflictEvent = "agent-session-identity-conflict";
constexpr std::string_view kRejectedEvent = "agent-session-observation-rejected";

template <typename T>
bool same_owner(const std::weak_ptr<T>& a, const std::shared_ptr<T>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

/// Whether the registry maps the process to the observation's instance; nothing when the
/// registry lock is poisoned.
std::optional<bool> registry_holds(const ObservationServices& services,
                                   const AgentSessionObservation& observation) {
  if (!services.registry) return false;
  auto found = services.registry->get_process(observation.process_id);
  if (!found) {
    if (found.error().is<AppError::ProcessNotFound>()) return false;
    return std::nullopt;
  }
  const auto instance = observation.instance.lock();
  return instance != nullptr && instance == *found;
}

void send_observed(const ObservationServices& services,
                   const AgentSessionObservation& observation) {
  if (!services.diagnostics) return;
  auto handle = take_diagnostics_handle(*services.diagnostics);
  if (!handle) return;
  AgentSessionIdentityMeta meta;
  meta.process_id = observation.process_id;
  meta.provider = observation.provider;
  meta.source = diagnostic_source(observation.source);
  meta.result = "observed";
  meta.handle_match = registry_holds(services, observation);
  send_agent_session_diagnostic(*handle, kObservationEvent, DiagnosticLevel::Debug, meta);
  release_diagnostics_handle(handle);
}

SessionRejection rejection(SessionRejectionReason reason, const AgentSessionObservation& seen) {
  return {reason, static_cast<uint8_t>(seen.source)};
}

/// The decision for an observation that reached the locked instance.
ObservationOutcome judge_locked(const ObservationServices& services,
                                const AgentSessionObservation& observation, ProcessInstance& state,
                                const lifecycle::LifecycleDeliveryReservation& reservation,
                                const ProcessInstanceHandle& instance) {
  auto admitted = admit_agent_session_observation(observation, state, reservation, instance);
  if (auto* refused = std::get_if<SessionRejection>(&admitted)) {
    return observation_outcome(*refused, observation.source);
  }
  auto& accepted = std::get<AdmittedObservation>(admitted);
  if (!services.store) {
    return observation_rejected(SessionRejectionReason::PersistenceUnavailable, observation.source);
  }
  auto decision = accepted.authority->apply_observation(*services.store, accepted.sighting);
  if (!decision) {
    return observation_rejected(SessionRejectionReason::StaleRun, observation.source);
  }
  ObservationOutcome outcome = observation_outcome(*decision, observation.source);
  if (const auto* recorded = std::get_if<ObservationRecorded>(&outcome);
      recorded != nullptr && services.events) {
    emit_session_id_change(*services.events, state.process_id, state.project_id, state.status,
                           state.exit_code, recorded->session_id);
  }
  return outcome;
}

}  // namespace

std::expected<lifecycle::LifecycleDeliveryReservation, ObservationReservationFailure>
reserve_observation_delivery(const ObservationServices& services, int64_t process_id,
                             const ProcessInstanceHandle& instance) {
  if (!services.lifecycle) return std::unexpected(ObservationReservationFailure::Fenced);
  auto reservation = lifecycle::try_reserve_lifecycle_delivery(services.lifecycle, process_id);
  if (!reservation) return std::unexpected(ObservationReservationFailure::Fenced);
  // The reservation is dropped (and released) on the stale path.
  if (!services.registry) return std::unexpected(ObservationReservationFailure::Stale);
  auto found = services.registry->get_process(process_id);
  if (!found || *found != instance) return std::unexpected(ObservationReservationFailure::Stale);
  return std::move(*reservation);
}

bool instance_lifecycle_fenced(const ProcessInstance& instance) {
  if (instance.pending_exit_transition) return true;
  return instance.status != ProcessStatus::Starting && instance.status != ProcessStatus::Running;
}

std::variant<AdmittedObservation, SessionRejection> admit_agent_session_observation(
    const AgentSessionObservation& observation, const ProcessInstance& state,
    const lifecycle::LifecycleDeliveryReservation& reservation,
    const ProcessInstanceHandle& instance) {
  using Reason = SessionRejectionReason;
  if (observation.process_id != state.process_id ||
      observation.process_id != reservation.process_id()) {
    return rejection(Reason::StaleRun, observation);
  }
  if (state.kind != ProcessKind::Agent) return rejection(Reason::NotAgent, observation);
  if (state.resume_session_id) {
    // Only Claude's own session record, named by its handle, may follow a resumed launch.
    const bool native_claude = observation.provider == AgentToolType::Claude &&
                               observation.source == ObservationSource::ProviderNative &&
                               observation.provider_handle.has_value();
    if (!native_claude) return rejection(Reason::IneligibleLaunchMode, observation);
  }
  if (observation.source != ObservationSource::TerminalOutput && instance_lifecycle_fenced(state)) {
    return rejection(Reason::LifecycleFenced, observation);
  }
  if (state.agent_tool_type != observation.provider ||
      (observation.launch && observation.launch->provider != observation.provider)) {
    return rejection(Reason::WrongProvider, observation);
  }
  if (!is_valid_provider_session_id(observation.provider, observation.session_id)) {
    return rejection(Reason::InvalidSessionId, observation);
  }
  std::shared_ptr<AgentSessionIdentityAuthority> authority =
      state.agent ? state.agent->session_identity() : nullptr;
  if (!authority || !same_owner(observation.authority_token, authority) ||
      observation.instance.lock() != instance) {
    return rejection(Reason::StaleRun, observation);
  }
  if (!observation.launch) return rejection(Reason::MissingDurableIdentity, observation);

  const ObservationLaunchContext& launch = *observation.launch;
  AdmittedObservation admitted;
  admitted.source = observation.source;
  admitted.authority = std::move(authority);
  SessionObservation& sighting = admitted.sighting;
  sighting.launch_descriptor = launch.launch_descriptor;
  sighting.initial_requested_session = launch.launch_session;
  sighting.requested_session = launch.launch_session;
  sighting.epoch = launch.epoch;
  sighting.launch_mode = launch.launch_mode;
  sighting.observed_session_id = observation.session_id;
  sighting.previous_session_id = state.resume_session_id;
  sighting.process_id = observation.process_id;
  sighting.rank = static_cast<uint8_t>(observation.source);
  return admitted;
}

ObservationOutcome record_agent_session_observation(const ObservationServices& services,
                                                    AgentSessionObservation observation) {
  send_observed(services, observation);
  const ObservationSource source = observation.source;
  auto stale = [&] { return observation_rejected(SessionRejectionReason::StaleRun, source); };

  ObservationOutcome outcome = stale();
  if (ProcessInstanceHandle instance = observation.instance.lock()) {
    auto reservation = reserve_observation_delivery(services, observation.process_id, instance);
    if (!reservation) {
      outcome = reservation.error() == ObservationReservationFailure::Fenced
                    ? observation_rejected(SessionRejectionReason::LifecycleFenced, source)
                    : stale();
    } else if (auto state = instance->lock()) {
      outcome = judge_locked(services, observation, **state, *reservation, instance);
    }
  }
  if (services.diagnostics) {
    emit_agent_session_event(*services.diagnostics, observation.process_id, observation.provider,
                             outcome);
  }
  return outcome;
}

void record_observation_in_background(ObservationServices services,
                                      AgentSessionObservation observation) {
  (void)record_agent_session_observation(services, std::move(observation));
}

void emit_agent_session_event(DiagnosticsSlot& slot, int64_t process_id, AgentToolType provider,
                              const ObservationOutcome& outcome) {
  auto handle = take_diagnostics_handle(slot);
  if (!handle) return;
  AgentSessionIdentityMeta meta;
  meta.process_id = process_id;
  meta.provider = provider;
  meta.source = DiagnosticSource::Coordinator;
  std::string_view event;
  DiagnosticLevel level = DiagnosticLevel::Debug;
  if (std::holds_alternative<ObservationRecorded>(outcome)) {
    event = kPersistedEvent;
    meta.result = "recorded";
    meta.id_changed = true;
  } else if (std::holds_alternative<ObservationConfirmed>(outcome)) {
    event = kConfirmedEvent;
    meta.result = "confirmed";
    meta.id_changed = false;
  } else {
    const auto& rejected = std::get<ObservationRejected>(outcome);
    level = DiagnosticLevel::Warn;
    meta.result = observation_rejection_text(rejected.reason);
    if (is_conflict_rejection(rejected.reason)) {
      event = kConflictEvent;
      meta.id_changed = false;
    } else {
      event = kRejectedEvent;
    }
  }
  send_agent_session_diagnostic(*handle, event, level, meta);
  release_diagnostics_handle(handle);
}

void emit_session_id_change(const RuntimeEventSinkBinding& events, int64_t process_id,
                            int64_t project_id, ProcessStatus status,
                            std::optional<int32_t> exit_code, std::string session_id) {
  if (!events.enabled()) return;
  ProcessStatusChanged event;
  event.process_id = process_id;
  event.project_id = project_id;
  event.status = status;
  event.exit_code = exit_code;
  event.crashed = false;
  event.session_id_change = SessionIdChange::set(std::move(session_id));
  (void)emit_process_status_changed(*events.sink(), event);
}

}  // namespace plax
