#pragma once

// The tokens of the lifecycle and exit orderings: a lifecycle claim (with its optional
// ordered work), a lifecycle delivery reservation and an exact-control reservation. Each
// is released exactly once, when its holder lets go of it, on every path: an operation
// that fails or unwinds never leaves a process fenced. Releases take one coordinator
// mutex at a time and never wait, so they may run on any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/change_counter.hpp"
#include "process/manager/exit_delivery_coordinator.hpp"
#include "process/manager/process_lifecycle_coordinator.hpp"

namespace plax::lifecycle {

enum class OrderedWorkState : uint8_t { Disarmed, Armed };

/// A member's completion that is recorded for its owner when the work is released armed.
class OrderedLifecycleWork {
 public:
  OrderedLifecycleWork(LifecycleCoordinatorHandle coordinator, uint64_t completion,
                       uint64_t owner_key, uint64_t member_key, OrderedWorkState state)
      : coordinator_(std::move(coordinator)),
        completion_(completion),
        owner_key_(owner_key),
        member_key_(member_key),
        state_(state) {}
  OrderedLifecycleWork(OrderedLifecycleWork&& other) noexcept;
  OrderedLifecycleWork& operator=(OrderedLifecycleWork&&) = delete;
  OrderedLifecycleWork(const OrderedLifecycleWork&) = delete;
  ~OrderedLifecycleWork();

  void disarm() { state_ = OrderedWorkState::Disarmed; }

 private:
  friend void release_ordered_lifecycle_work(OrderedLifecycleWork&);
  LifecycleCoordinatorHandle coordinator_;
  uint64_t completion_;
  uint64_t owner_key_;
  uint64_t member_key_;
  OrderedWorkState state_;
};

/// Records the completion of an armed member that is still registered and wakes the
/// coordinator's waiters; a disarmed work or an unregistered member records nothing.
void release_ordered_lifecycle_work(OrderedLifecycleWork& work);

/// One handle of the claim with which the exit of one exact run is completed.
class LifecycleClaim {
 public:
  LifecycleClaim(ExitDeliveryCoordinatorHandle exits, ExactRunIdentity run, ClaimStateHandle state,
                 int64_t process_id, std::optional<OrderedLifecycleWork> ordered_work = {})
      : ordered_work_(std::move(ordered_work)),
        exits_(std::move(exits)),
        run_(std::move(run)),
        state_(std::move(state)),
        process_id_(process_id) {}
  LifecycleClaim(LifecycleClaim&& other) noexcept;
  LifecycleClaim& operator=(LifecycleClaim&&) = delete;
  LifecycleClaim(const LifecycleClaim&) = delete;
  ~LifecycleClaim();

  /// Another handle of the same claim: one more holder, no active hold, no ordered work.
  LifecycleClaim share() const;
  /// Takes one active count unless this handle holds one already; marks the claim retained.
  void mark_active();
  /// Hands this handle's active hold back to the claim's owner.
  void hand_back();
  /// Gives up this handle's active hold without handing it back.
  void drop_active_hold();

  int64_t process_id() const { return process_id_; }
  const void* run() const { return run_.get(); }
  ExactRunKey key() const { return {process_id_, run_.get()}; }
  const ClaimStateHandle& state() const { return state_; }
  bool holds_active() const { return active_hold_; }
  std::optional<OrderedLifecycleWork> take_ordered_work() {
    return std::exchange(ordered_work_, std::nullopt);
  }

 private:
  friend void release_lifecycle_claim(LifecycleClaim&);
  std::optional<OrderedLifecycleWork> ordered_work_;
  ExitDeliveryCoordinatorHandle exits_;
  ExactRunIdentity run_;
  ClaimStateHandle state_;
  int64_t process_id_;
  bool active_hold_ = false;
};

/// The release of one claim handle (runs when it is dropped; a second call does nothing).
void release_lifecycle_claim(LifecycleClaim& claim);

/// Registers the claim and the pending delivery of one exact run's exit and returns the
/// first handle (holder count 1).
LifecycleClaim submit_lifecycle_claim(const ExitDeliveryCoordinatorHandle& exits,
                                      ExactRunIdentity run, int64_t process_id,
                                      std::optional<OrderedLifecycleWork> ordered_work = {});

/// A shared hold on a process's lifecycle delivery; the last reference counts it down.
class SharedLifecycleDeliveryHold {
 public:
  SharedLifecycleDeliveryHold(LifecycleCoordinatorHandle coordinator, int64_t process_id)
      : coordinator_(std::move(coordinator)), process_id_(process_id) {}
  SharedLifecycleDeliveryHold(const SharedLifecycleDeliveryHold&) = delete;
  ~SharedLifecycleDeliveryHold();

 private:
  LifecycleCoordinatorHandle coordinator_;
  int64_t process_id_;
};

/// An active lifecycle delivery: its last reference counts the process's active deliveries
/// down and wakes the coordinator's waiters.
using ActiveLifecycleDelivery = std::shared_ptr<SharedLifecycleDeliveryHold>;

/// Counts down the shared holds of `process_id` and wakes the coordinator's waiters.
void release_shared_lifecycle_delivery_hold(ProcessLifecycleCoordinator& coordinator,
                                            int64_t process_id);

/// A reservation of a process's lifecycle delivery.
class LifecycleDeliveryReservation {
 public:
  enum class Kind : uint8_t { Exact, Shared, None };

  static LifecycleDeliveryReservation exact(LifecycleCoordinatorHandle coordinator,
                                            int64_t process_id);
  static LifecycleDeliveryReservation shared(std::shared_ptr<SharedLifecycleDeliveryHold> hold,
                                             int64_t process_id);
  static LifecycleDeliveryReservation none(LifecycleCoordinatorHandle coordinator,
                                           int64_t process_id);

  LifecycleDeliveryReservation(LifecycleDeliveryReservation&& other) noexcept;
  LifecycleDeliveryReservation& operator=(LifecycleDeliveryReservation&&) = delete;
  LifecycleDeliveryReservation(const LifecycleDeliveryReservation&) = delete;
  ~LifecycleDeliveryReservation();

  Kind kind() const { return kind_; }
  int64_t process_id() const { return process_id_; }
  /// An exact reservation still counted: it may be activated.
  bool armed() const { return kind_ == Kind::Exact && !released_; }

 private:
  friend void release_lifecycle_delivery_reservation(LifecycleDeliveryReservation&);
  LifecycleDeliveryReservation(Kind kind, int64_t process_id)
      : process_id_(process_id), kind_(kind) {}
  LifecycleCoordinatorHandle coordinator_;
  std::shared_ptr<SharedLifecycleDeliveryHold> hold_;
  int64_t process_id_;
  Kind kind_;
  bool released_ = false;
};

/// Counts down an exact reservation of its process and wakes the coordinator's waiters;
/// a shared one drops its hold; a second call does nothing.
void release_lifecycle_delivery_reservation(LifecycleDeliveryReservation& reservation);

/// An exact delivery reservation of `process_id`; nothing while the process is closing,
/// unless `closing_admitted` (the closure it belongs to completes its exit).
std::optional<LifecycleDeliveryReservation> try_reserve_lifecycle_delivery(
    const LifecycleCoordinatorHandle& coordinator, int64_t process_id,
    bool closing_admitted = false);

/// The exact-control reservations by process id; each entry carries the token of the
/// reservation that made it.
class ExactControlRegistry {
 public:
  struct Entry {
    uint64_t token = 0;
  };
  std::mutex mutex;
  std::unordered_map<int64_t, Entry> entries;
  uint64_t next_token = 1;
  ChangeCounter wake;
};

class ExactControlReservation {
 public:
  ExactControlReservation(std::shared_ptr<ExactControlRegistry> registry,
                          std::shared_ptr<void> control, uint64_t token, int64_t process_id)
      : registry_(std::move(registry)),
        control_(std::move(control)),
        token_(token),
        process_id_(process_id) {}
  ExactControlReservation(ExactControlReservation&& other) noexcept;
  ExactControlReservation& operator=(ExactControlReservation&&) = delete;
  ExactControlReservation(const ExactControlReservation&) = delete;
  /// Releases the reservation for the process it was made for, unless released already.
  ~ExactControlReservation();

  bool active() const { return active_; }
  uint64_t token() const { return token_; }

 private:
  friend void release_exact_control_reservation(int64_t, ExactControlReservation&);
  bool active_ = true;
  std::shared_ptr<ExactControlRegistry> registry_;
  std::shared_ptr<void> control_;
  uint64_t token_;
  int64_t process_id_;
};

/// Takes the exact control of `process_id`, replacing an older reservation's entry.
ExactControlReservation reserve_exact_control(const std::shared_ptr<ExactControlRegistry>& registry,
                                              int64_t process_id, std::shared_ptr<void> control);

/// Removes the registry entry of `process_id` when it is still this reservation's, wakes
/// one waiter and drops the references. Does nothing for an inactive reservation.
void release_exact_control_reservation(int64_t process_id, ExactControlReservation& reservation);

}  // namespace plax::lifecycle
