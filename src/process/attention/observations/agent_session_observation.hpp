#pragma once

// One claim that a process runs a given session of its agent tool, where the claim came
// from, and what became of it once the process's session identity authority judged it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "process/instance/process_instance.hpp"
#include "process/instance/session_identity/agent_session_identity_authority.hpp"
#include "process/instance/session_identity/session_observation.hpp"
#include "process/manager/process_kind.hpp"

namespace plax {

/// Where an observation came from, strongest first; the value is the authority's rank.
enum class ObservationSource : uint8_t {
  Manual = 0,
  ProviderNative = 1,
  StructuredStartup = 2,
  TerminalOutput = 3,
};

/// "manual", "provider_native", "structured_startup", "terminal_output".
std::string_view observation_source_name(ObservationSource source);
/// The source the authority's rank stands for; nothing for an unknown rank.
std::optional<ObservationSource> observation_source_from_rank(uint8_t rank);
/// 3 for "manual" down to 0 for "terminal_output".
constexpr uint8_t observation_standing(ObservationSource source) {
  return static_cast<uint8_t>(3 - static_cast<uint8_t>(source));
}

/// The provider in session diagnostics: "claude", "codex", "amp", "gemini", "opencode", ...
std::string_view session_provider_name(AgentToolType provider);

/// What the start path records about an agent launch for the observers of its run: the
/// durable launch the session id is stored against, the session the launch asked for, and
/// the instance and identity authority the run belongs to.
struct ObservationLaunchContext {
  int64_t process_id = 0;
  AgentToolType provider = AgentToolType::Generic;
  /// Absent when the launch has nothing durable to store a session id against.
  std::optional<AgentLaunchDescriptor> launch_descriptor;
  RequestedSession launch_session;
  uint64_t epoch = 0;
  uint8_t launch_mode = kUnknownLaunchMode;
  std::weak_ptr<ProcessInstanceLock> instance;
  /// The authority of the run; compared by identity, never dereferenced by observers.
  std::weak_ptr<AgentSessionIdentityAuthority> authority_token;
};

struct AgentSessionObservation {
  int64_t process_id = 0;
  AgentToolType provider = AgentToolType::Generic;
  ObservationSource source = ObservationSource::TerminalOutput;
  std::string session_id;
  std::optional<std::string> provider_handle;
  /// The launch as recorded for the run; absent when the observer knows no launch.
  std::optional<ObservationLaunchContext> launch;
  std::weak_ptr<ProcessInstanceLock> instance;
  std::weak_ptr<AgentSessionIdentityAuthority> authority_token;
};

/// An observation of `session_id` for the run `launch` describes.
AgentSessionObservation build_agent_session_observation(const ObservationLaunchContext& launch,
                                                        AgentToolType provider,
                                                        std::string session_id,
                                                        ObservationSource source);

/// The new session id was stored durably.
struct ObservationRecorded {
  std::string session_id;
  std::optional<std::string> previous_session_id;
  ObservationSource source = ObservationSource::TerminalOutput;
  friend bool operator==(const ObservationRecorded&, const ObservationRecorded&) = default;
};

/// The observed id is the one that stands, now with `source`.
struct ObservationConfirmed {
  std::string session_id;
  ObservationSource source = ObservationSource::TerminalOutput;
  friend bool operator==(const ObservationConfirmed&, const ObservationConfirmed&) = default;
};

/// Refused. Reason bytes 0 to 3 name the source of a different id that stands; 4 to 16 are
/// the `SessionRejectionReason` codes. `conflict_source` is the observation's own source for
/// the conflicts (bytes 0 to 3 and 5).
struct ObservationRejected {
  uint8_t reason = 0;
  std::optional<ObservationSource> conflict_source;
  friend bool operator==(const ObservationRejected&, const ObservationRejected&) = default;
};

using ObservationOutcome =
    std::variant<ObservationRecorded, ObservationConfirmed, ObservationRejected>;

/// The rejection with a `SessionRejectionReason`.
ObservationRejected observation_rejected(SessionRejectionReason reason, ObservationSource source);
/// Bytes 0 to 3 and 5.
bool is_conflict_rejection(uint8_t reason);
/// The `result` of a rejection diagnostic: "conflict" for conflicts, else the reason's code.
std::string_view observation_rejection_text(uint8_t reason);

/// The authority's decision in the observation vocabulary; `source` is the observation's.
ObservationOutcome observation_outcome(const SessionObservationOutcome& decision,
                                       ObservationSource source);

}  // namespace plax
