#pragma once

// The in-memory registry of programmatic input deliveries for one run of the program: the
// direct deliveries between registration and settlement, the newest settled and ended ones,
// the refusals of timer deliveries already listed, and what admission reads (live sessions,
// closed actors and processes, the one delivery-id counter). Its mutex is held only for
// bookkeeping, never together with a database lock or a terminal write.

#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/poison_mutex.hpp"
#include "ops/runtime/control/input_delivery_snapshot.hpp"
#include "ops/runtime/control/keyed_registry_lookup.hpp"

namespace plax {

inline constexpr size_t kPendingDeliveryLimit = 256;
inline constexpr size_t kRecentDeliveryHistory = 256;
inline constexpr size_t kRefusalKeyHistory = 256;

/// The lease of a verified session; two leases are the same only when they are one object.
struct InputSessionLease {};
using InputSessionLeaseHandle = std::shared_ptr<const InputSessionLease>;

/// Why a direct registration was refused before anything was stored.
enum class RegistrationRefusal { ClosedTarget, AuditCapacity, DeliveryIdExhausted };
/// "closed_target", "audit_capacity" or "delivery_id_exhausted".
std::string_view registration_refusal_code(RegistrationRefusal refusal);

/// What a direct registration records about its request.
struct DirectDeliveryRequest {
  int64_t process_id = 0;
  uint64_t run_epoch = 0;
  std::string actor_id;
  int64_t project_id = 0;
  InputSessionLeaseHandle session_lease;
  /// False when the caller's context no longer admits input.
  bool admitted = true;
};

/// A timer delivery refused before it reached an input worker.
struct RefusedTimerDelivery {
  std::string owner_actor_id;
  std::optional<int64_t> process_id;
  int64_t project_id = 0;
  int64_t timer_id = 0;
  std::optional<int64_t> occurrence_id;
  std::string reason;
};

class InputDeliveryRegistry {
 public:
  /// `last_delivery_id` is where the counter stands; the first registration takes the next.
  explicit InputDeliveryRegistry(uint64_t last_delivery_id = 0);
  InputDeliveryRegistry(const InputDeliveryRegistry&) = delete;
  InputDeliveryRegistry& operator=(const InputDeliveryRegistry&) = delete;

  /// Admits a direct delivery and stores it as pending; the new delivery id, or the refusal.
  std::expected<uint64_t, RegistrationRefusal> register_direct_delivery(
      const DirectDeliveryRequest& request);

  /// Moves a pending delivery to the recent direct deliveries with its final values; an id
  /// that is not pending is ignored.
  void settle_input_delivery(uint64_t delivery_id, DeliveryStatus status,
                             uint64_t bytes_delivered_at_least, std::optional<std::string> reason);

  /// Takes the next delivery id for a queued delivery; absent once the counter is exhausted.
  std::optional<uint64_t> next_delivery_id();
  /// Appends the record of an ended queued delivery, dropping the oldest beyond 256.
  void append_ended_queued_delivery(InputDeliverySnapshot snapshot);

  /// Lists a refused timer delivery among the ended queued deliveries. False when this
  /// (occurrence, reason) pair was listed before or the counter is exhausted.
  bool record_refused_timer_delivery(const RefusedTimerDelivery& refusal);

  /// Every delivery of the process, pending and recent, in ascending delivery id.
  std::vector<InputDeliverySnapshot> snapshot_process_input_deliveries(int64_t process_id);
  /// The ended queued deliveries, oldest first (the timer listing filters them).
  std::vector<InputDeliverySnapshot> recent_queued_deliveries();

  void set_live_session(std::string actor_id, InputSessionLeaseHandle lease);
  void remove_live_session(std::string_view actor_id);
  void close_actor(std::string actor_id);
  /// The live session of `key` and whether `key` is among the closed actors.
  KeyedRegistryEntry<const InputSessionLease> lookup_keyed_entry(std::string_view key) {
    return lookup_keyed_registry_entry(state_, key, &State::live_sessions, &State::closed_actors);
  }
  void close_process(int64_t process_id);

 private:
  struct State {
    std::map<uint64_t, InputDeliverySnapshot> pending;
    std::deque<InputDeliverySnapshot> recent_direct;
    std::deque<InputDeliverySnapshot> recent_queued;
    std::deque<std::pair<int64_t, std::string>> refusal_keys;
    std::map<std::string, InputSessionLeaseHandle, std::less<>> live_sessions;
    std::set<std::string, std::less<>> closed_actors;
    std::set<int64_t> closed_processes;
    uint64_t last_delivery_id = 0;
  };

  static std::optional<uint64_t> take_delivery_id(State& state);
  static bool session_admits(const State& state, const DirectDeliveryRequest& request);

  // Poison is carried forward, never turned into an error: every holder locks ignoring it.
  PoisonMutex<State> state_;
};

/// Settles its direct delivery as uncertain ("direct_write_outcome_unknown") when it goes
/// away before anybody settled it, so that no delivery stays pending for ever.
class InputDeliveryGuard {
 public:
  InputDeliveryGuard(InputDeliveryRegistry& registry, uint64_t delivery_id)
      : registry_(&registry), delivery_id_(delivery_id) {}
  InputDeliveryGuard(InputDeliveryGuard&& other) noexcept
      : registry_(std::exchange(other.registry_, nullptr)), delivery_id_(other.delivery_id_) {}
  InputDeliveryGuard& operator=(InputDeliveryGuard&&) = delete;
  InputDeliveryGuard(const InputDeliveryGuard&) = delete;
  ~InputDeliveryGuard();

  uint64_t delivery_id() const { return delivery_id_; }
  /// Settles the delivery through the registry and disarms the guard.
  void settle(DeliveryStatus status, uint64_t bytes_delivered_at_least,
              std::optional<std::string> reason);
  /// Disarms the guard: someone else settled the delivery.
  void mark_settled() { registry_ = nullptr; }

 private:
  InputDeliveryRegistry* registry_;
  uint64_t delivery_id_;
};

}  // namespace plax
