#include "process/attention/observations/agent_session_observation.hpp"

#include <array>

namespace plax {

std::string_view observation_source_name(ObservationSource source) {
  constexpr std::array<std::string_view, 4> kNames{"manual", "provider_native",
                                                   "structured_startup", "terminal_output"};
  return kNames[static_cast<uint8_t>(source) & 3];
}

std::optional<ObservationSource> observation_source_from_rank(uint8_t rank) {
  if (rank > 3) return std::nullopt;
  return static_cast<ObservationSource>(rank);
}

std::string_view session_provider_name(AgentToolType provider) {
  constexpr std::array<std::string_view, 10> kNames{"claude",   "codex",   "amp",  "gemini",
                                                    "opencode", "copilot", "kimi", "antigravity",
                                                    "muse",     "generic"};
  const auto index = static_cast<uint8_t>(provider);
  return index < kNames.size() ? kNames[index] : std::string_view("generic");
}

AgentSessionObservation build_agent_session_observation(const ObservationLaunchContext& launch,
                                                        AgentToolType provider,
                                                        std::string session_id,
                                                        ObservationSource source) {
  AgentSessionObservation observation;
  observation.process_id = launch.process_id;
  observation.provider = provider;
  observation.source = source;
  observation.session_id = std::move(session_id);
  observation.launch = launch;
  observation.instance = launch.instance;
  observation.authority_token = launch.authority_token;
  return observation;
}

ObservationRejected observation_rejected(SessionRejectionReason reason, ObservationSource source) {
  const auto byte = static_cast<uint8_t>(reason);
  return {byte, is_conflict_rejection(byte) ? std::optional(source) : std::nullopt};
}

bool is_conflict_rejection(uint8_t reason) {
  return reason <= 3 || reason == static_cast<uint8_t>(SessionRejectionReason::Conflict);
}

std::string_view observation_rejection_text(uint8_t reason) {
  if (is_conflict_rejection(reason)) return "conflict";
  return session_rejection_code(static_cast<SessionRejectionReason>(reason));
}

ObservationOutcome observation_outcome(const SessionObservationOutcome& decision,
                                       ObservationSource source) {
  auto source_of = [&](uint8_t rank) {
    return observation_source_from_rank(rank).value_or(source);
  };
  if (const auto* persisted = std::get_if<SessionPersisted>(&decision)) {
    return ObservationRecorded{persisted->session_id, persisted->previous_session_id,
                               source_of(persisted->rank)};
  }
  if (const auto* confirmed = std::get_if<SessionConfirmed>(&decision)) {
    return ObservationConfirmed{confirmed->session_id, source_of(confirmed->rank)};
  }
  if (const auto* conflict = std::get_if<SessionConflict>(&decision)) {
    // An unknown standing rank cannot name a source; it is reported as the plain conflict.
    const uint8_t standing = conflict->existing_rank <= 3
                                 ? conflict->existing_rank
                                 : static_cast<uint8_t>(SessionRejectionReason::Conflict);
    return ObservationRejected{standing, source};
  }
  const auto& rejection = std::get<SessionRejection>(decision);
  return observation_rejected(rejection.reason, source);
}

}  // namespace plax
