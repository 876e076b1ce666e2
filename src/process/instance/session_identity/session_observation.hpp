#pragma once

// What an observer reports about the agent session a run is bound to, and what the
// authority decides about it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace plax {

/// The agent launch of a run as the start path describes it, in its canonical text form;
/// two launches are the same when their texts are.
using AgentLaunchDescriptor = std::string;

/// Rank of a source nobody knows; a lower known rank is a stronger source.
inline constexpr uint8_t kUnknownSessionRank = 255;
/// Launch mode that matches no launch.
inline constexpr uint8_t kUnknownLaunchMode = 255;

/// The session a launch asked for.
struct RequestedSession {
  enum class Form : uint8_t { None, FirstForm, SecondForm, WithoutId };
  Form form = Form::None;
  /// The id for `FirstForm` and `SecondForm`.
  std::string id;

  static RequestedSession none() { return {}; }
  static RequestedSession first_form(std::string id) { return {Form::FirstForm, std::move(id)}; }
  static RequestedSession second_form(std::string id) { return {Form::SecondForm, std::move(id)}; }
  static RequestedSession without_id() { return {Form::WithoutId, {}}; }

  bool carries_id() const { return form == Form::FirstForm || form == Form::SecondForm; }

  /// Either form of an id is the same request when the ids are equal.
  friend bool operator==(const RequestedSession& a, const RequestedSession& b) {
    if (a.carries_id() || b.carries_id()) return a.carries_id() && b.carries_id() && a.id == b.id;
    return a.form == b.form;
  }
};

/// Why an observation was not taken, by its numeric code.
enum class SessionRejectionReason : uint8_t {
  Duplicate = 4,
  Conflict = 5,
  InvalidSessionId = 6,
  WrongProvider = 7,
  NotAgent = 8,
  IneligibleLaunchMode = 9,
  StaleRun = 10,
  LifecycleFenced = 11,
  MissingDurableIdentity = 12,
  DurableIdentityChanged = 13,
  PersistenceUnavailable = 14,
  PersistenceFailed = 15,
  ExistingIdentityWithoutSource = 16,
};

/// The code's name as events carry it ("stale_run", ...).
std::string_view session_rejection_code(SessionRejectionReason reason);

/// A refused observation with the rank of the source that made it.
struct SessionRejection {
  SessionRejectionReason reason{};
  uint8_t rank = kUnknownSessionRank;
  friend bool operator==(const SessionRejection&, const SessionRejection&) = default;
};

/// One sighting of the run's session by an observer.
struct SessionObservation {
  std::optional<AgentLaunchDescriptor> launch_descriptor;
  /// The requested session the observer started from, and as it is now.
  RequestedSession initial_requested_session;
  RequestedSession requested_session;
  uint64_t epoch = 0;
  std::string observed_session_id;
  /// The id the observer believes the run had before.
  std::optional<std::string> previous_session_id;
  int64_t process_id = 0;
  uint8_t rank = kUnknownSessionRank;
  uint8_t launch_mode = kUnknownLaunchMode;
};

/// What an observer hands the authority: a sighting, or a rejection it already made.
using SessionSighting = std::variant<SessionObservation, SessionRejection>;

/// The id was already bound; its rank is now `rank`.
struct SessionConfirmed {
  std::string session_id;
  uint8_t rank = kUnknownSessionRank;
  friend bool operator==(const SessionConfirmed&, const SessionConfirmed&) = default;
};

/// The id was written to the process table and bound.
struct SessionPersisted {
  std::string session_id;
  std::optional<std::string> previous_session_id;
  uint8_t rank = kUnknownSessionRank;
  friend bool operator==(const SessionPersisted&, const SessionPersisted&) = default;
};

/// Another id is bound by a source at least as strong.
struct SessionConflict {
  uint8_t existing_rank = kUnknownSessionRank;
  uint8_t observed_rank = kUnknownSessionRank;
  friend bool operator==(const SessionConflict&, const SessionConflict&) = default;
};

using SessionObservationOutcome =
    std::variant<SessionConfirmed, SessionPersisted, SessionConflict, SessionRejection>;

}  // namespace plax
