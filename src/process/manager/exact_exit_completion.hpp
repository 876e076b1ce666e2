#pragma once

// Carrying the exit of one exact run of a process through the manager exactly once. The
// caller that finds the run's work marks it in flight under the exit delivery
// coordinator's lock, lets the exit handling complete it with the lock released, then
// settles or undoes the marker; every other caller waits for the coordinator to change.
// The in-flight record is a guard: on any path that does not settle it, it undoes its
// marker, so no run is left blocked.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "error.hpp"
#include "process/manager/exit_delivery_coordinator.hpp"
#include "process/manager/lifecycle_tokens.hpp"

namespace plax {

enum class ExactExitSource : uint8_t { Manager = 2, Start = 3 };
enum class ExactExitOutcome : uint8_t { Completed = 0, NothingToComplete = 1, RolledBack = 2 };

enum class ExactExitDeliveryError : uint8_t {
  ShutDown,
  Fenced,
  NotCurrent,
  RegistryLockPoisoned,
  ExactLockPoisoned,
};

/// "exit delivery coordinator is shut down", ...
std::string_view exact_exit_delivery_error_text(ExactExitDeliveryError error);

/// The work of one run taken in flight, and the marker it owns.
class InFlightExitClaim {
 public:
  using Work = std::variant<PendingExitDelivery, DeliveryOutcome, RecordedOutcome>;

  InFlightExitClaim(ExitDeliveryCoordinatorHandle exits, ExactRunKey key, Work work,
                    std::optional<std::string> reason, ClaimStateHandle claim,
                    std::optional<uint8_t> transition)
      : exits_(std::move(exits)),
        key_(key),
        work_(std::move(work)),
        reason_(std::move(reason)),
        claim_(std::move(claim)),
        transition_(transition) {}
  InFlightExitClaim(const InFlightExitClaim&) = delete;
  InFlightExitClaim& operator=(const InFlightExitClaim&) = delete;
  /// Undoes the marker unless the claim was settled.
  ~InFlightExitClaim();

  const ExactRunKey& key() const { return key_; }
  const Work& work() const { return work_; }
  const std::optional<std::string>& reason() const { return reason_; }
  const ClaimStateHandle& claim() const { return claim_; }
  std::optional<uint8_t> transition() const { return transition_; }
  /// The exit handling owns the run's transition from now on.
  void set_transition(uint8_t transition) { transition_ = transition; }
  /// The lifecycle delivery reservation a start took for this run.
  std::optional<lifecycle::LifecycleDeliveryReservation> reservation;

 private:
  friend void finish_exit_claim(InFlightExitClaim&, uint8_t, bool);
  friend void abandon_exit_claim(InFlightExitClaim&);
  ExitDeliveryCoordinatorHandle exits_;
  ExactRunKey key_;
  Work work_;
  std::optional<std::string> reason_;
  ClaimStateHandle claim_;
  std::optional<uint8_t> transition_;
  bool settled_ = false;
};

/// Settles the run: the marker becomes a recorded outcome with `result` as its first byte,
/// the transition is dropped and every waiter is woken.
void finish_exit_claim(InFlightExitClaim& claim, uint8_t result, bool retire);
/// Removes the marker and transition the claim owns and wakes every waiter.
void abandon_exit_claim(InFlightExitClaim& claim);

struct ExitClaimDelivered {
  uint8_t code = 0;
};
struct ExitClaimOwnedTransition {};
struct ExitClaimAbandoned {};
using ExitClaimResult = std::variant<ExitClaimDelivered, ExitClaimOwnedTransition,
                                     ExitClaimAbandoned, ExactExitDeliveryError>;

/// The exit handling of the manager that an exact exit is handed to.
class ExitClaimHandler {
 public:
  virtual ~ExitClaimHandler() = default;
  /// Completes the in-flight exit (never called with the coordinator's lock held).
  virtual ExitClaimResult process_exit_claim(InFlightExitClaim& claim) = 0;
  /// Records the settled exit; false makes the completion roll back.
  virtual bool record_agent_session_observation(const InFlightExitClaim& claim) = 0;
};

struct ExactExitRequest {
  int64_t process_id = 0;
  /// The exact process handle's run identity, kept alive for the whole call.
  ExactRunIdentity run;
  ExactExitSource source = ExactExitSource::Manager;
  std::optional<std::string> reason;
  /// The manager's capability; always consumed.
  std::optional<lifecycle::LifecycleClaim> capability;
};

/// Completes the exit of one exact run once. Errors are the message variant, "Could not
/// complete exact exit for process {id}: {reason}".
std::expected<ExactExitOutcome, AppError> complete_exact_exit(
    const ExitDeliveryCoordinatorHandle& exits, const LifecycleCoordinatorHandle& lifecycle,
    ExitClaimHandler& handler, ExactExitRequest request);

}  // namespace plax
