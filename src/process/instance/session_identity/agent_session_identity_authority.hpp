#pragma once

// The one place that knows which agent session the current run of a process is bound to,
// and how strong the source of that binding is. Observers submit sightings; the authority
// accepts, confirms or refuses each under its own lock and persists what it accepts.
//
// Lock order: taken under the instance lock or alone, never the other way round; the store
// is called with the authority lock held and must never wait for it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "common/poison_mutex.hpp"
#include "process/instance/session_identity/session_identity_store.hpp"
#include "process/instance/session_identity/session_observation.hpp"

namespace plax {

/// A poisoned authority lock.
struct SessionIdentityAuthorityPoisoned {
  std::string display() const { return "agent session identity authority poisoned"; }
  friend bool operator==(const SessionIdentityAuthorityPoisoned&,
                         const SessionIdentityAuthorityPoisoned&) = default;
};

template <typename T>
using SessionAuthorityResult = std::expected<T, SessionIdentityAuthorityPoisoned>;

/// What the instance keeps beside the authority for the resumed session of a run.
struct ResumeSession {
  enum class Kind : uint8_t { None, Id, WithoutId };
  Kind kind = Kind::None;
  std::string id;
  friend bool operator==(const ResumeSession&, const ResumeSession&) = default;
};

/// What seeding asks the instance to set on itself, under its own lock.
struct SessionSeed {
  /// The run epoch, never 0.
  uint64_t epoch = 1;
  /// The process statistics of the previous epoch no longer apply.
  bool clear_process_statistics = false;
  ResumeSession resume_session;
};

class AgentSessionIdentityAuthority {
 public:
  AgentSessionIdentityAuthority() = default;
  AgentSessionIdentityAuthority(const AgentSessionIdentityAuthority&) = delete;
  AgentSessionIdentityAuthority& operator=(const AgentSessionIdentityAuthority&) = delete;

  /// Binds the authority to a new launch. `instance_run_epoch` is the instance's epoch
  /// before it; the instance applies the returned seed (its epoch, statistics, resume id).
  SessionAuthorityResult<SessionSeed> seed(uint64_t instance_run_epoch, uint64_t epoch,
                                           uint8_t launch_mode, RequestedSession requested,
                                           std::optional<AgentLaunchDescriptor> descriptor);

  SessionAuthorityResult<std::optional<std::string>> current_session_id();

  /// Decides about one sighting; an accepted id is persisted through `store` first.
  SessionAuthorityResult<SessionObservationOutcome> apply_observation(
      SessionIdentityStore& store, const SessionSighting& sighting);

  /// Brings the persisted identity in line with the bound one when the bound one comes from
  /// the stronger source. Nothing when there is nothing to decide (the caller then applies
  /// the sighting).
  SessionAuthorityResult<std::optional<SessionObservationOutcome>> reconcile_persisted(
      SessionIdentityStore& store, const SessionSighting& sighting,
      const std::optional<std::string>& persisted_id, uint8_t persisted_rank);

 private:
  struct State {
    std::optional<AgentLaunchDescriptor> launch_descriptor;
    std::optional<std::string> current_session_id;
    RequestedSession requested_session;
    uint64_t epoch = 0;
    uint8_t rank = kUnknownSessionRank;
    uint8_t launch_mode = kUnknownLaunchMode;
  };

  PoisonMutex<State> state_;
};

/// Writes the resume-on-launch flag; a failure is only logged.
void persist_resume_on_launch(SessionIdentityStore& store, int64_t process_id, bool value);

}  // namespace plax
