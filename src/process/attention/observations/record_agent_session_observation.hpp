#pragma once

// Recording one observation of an agent process's session: the admission checks on the
// instance, the hand-over to the run's identity authority (which judges it and persists an
// accepted id in the process row), the "process-status-changed" event for a changed id, and
// the diagnostics of the observation and its outcome.
//
// Lock order: the lifecycle delivery reservation, the registry lock (one lookup at a time),
// the instance lock (through admission, judgement and the change event), the authority's
// lock. The diagnostics slot is only ever tried.

#include <memory>
#include <optional>
#include <variant>

#include "process/attention/observations/agent_session_identity_record.hpp"
#include "process/attention/observations/agent_session_observation.hpp"
#include "process/instance/session_identity/session_identity_store.hpp"
#include "process/manager/lifecycle_tokens.hpp"
#include "process/manager/process_registry.hpp"
#include "process/manager/runtime_events/runtime_event_sink.hpp"

namespace plax {

/// What recording reaches: the registry and lifecycle tables of the process manager, the
/// diagnostics slot, the event binding and the durable store of session ids.
struct ObservationServices {
  std::shared_ptr<ProcessRegistry> registry;
  LifecycleCoordinatorHandle lifecycle;
  std::shared_ptr<DiagnosticsSlot> diagnostics;
  std::shared_ptr<RuntimeEventSinkBinding> events;
  std::shared_ptr<SessionIdentityStore> store;
};

/// An admitted observation: what the authority judges, and the authority itself.
struct AdmittedObservation {
  SessionObservation sighting;
  std::shared_ptr<AgentSessionIdentityAuthority> authority;
  ObservationSource source = ObservationSource::TerminalOutput;
};

/// Why no reservation was taken.
enum class ObservationReservationFailure : uint8_t { Fenced, Stale };

/// The process's lifecycle delivery reservation while `instance` is still the registered
/// instance of `process_id`.
std::expected<lifecycle::LifecycleDeliveryReservation, ObservationReservationFailure>
reserve_observation_delivery(const ObservationServices& services, int64_t process_id,
                             const ProcessInstanceHandle& instance);

/// Whether the run no longer admits observations of its output beyond terminal text: its
/// exit is latched or it is no longer starting or running.
bool instance_lifecycle_fenced(const ProcessInstance& instance);

/// The admission checks, in order, with the instance lock held; the first that fails
/// decides the rejection.
std::variant<AdmittedObservation, SessionRejection> admit_agent_session_observation(
    const AgentSessionObservation& observation, const ProcessInstance& state,
    const lifecycle::LifecycleDeliveryReservation& reservation,
    const ProcessInstanceHandle& instance);

/// Records one observation and reports the outcome; never fails.
ObservationOutcome record_agent_session_observation(const ObservationServices& services,
                                                    AgentSessionObservation observation);

/// The body of the thread the output path starts for a structured start-up observation.
void record_observation_in_background(ObservationServices services,
                                      AgentSessionObservation observation);

/// The outcome's diagnostic, from the recording side.
void emit_agent_session_event(DiagnosticsSlot& slot, int64_t process_id, AgentToolType provider,
                              const ObservationOutcome& outcome);

/// "process-status-changed" with the new session id; nothing while events are off.
void emit_session_id_change(const RuntimeEventSinkBinding& events, int64_t process_id,
                            int64_t project_id, ProcessStatus status,
                            std::optional<int32_t> exit_code, std::string session_id);

}  // namespace plax
