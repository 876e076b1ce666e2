#pragma once

// The coordinator through which the exits of exact runs are delivered: per run of a
// process (keyed by the process id and the address of the object that identifies the
// run) the pending delivery, the claim that orders it, the outcome slot and the
// transition in flight.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "process/manager/coordinated_tables.hpp"

namespace plax {

/// The object that identifies one run of a process; only its address matters.
using ExactRunIdentity = std::shared_ptr<const void>;

struct ExactRunKey {
  int64_t process_id = 0;
  const void* run = nullptr;
  friend bool operator==(const ExactRunKey&, const ExactRunKey&) = default;
};

struct ExactRunKeyHash {
  size_t operator()(const ExactRunKey& key) const noexcept {
    return std::hash<int64_t>{}(key.process_id) ^ (std::hash<const void*>{}(key.run) << 1);
  }
};

namespace lifecycle {

/// Shared by every handle of one lifecycle claim.
struct LifecycleClaimState {
  std::atomic<uint64_t> holders{1};
  std::atomic<uint64_t> active{0};
  std::atomic<uint64_t> hand_backs{0};
  std::atomic<bool> retained{false};
  std::atomic<bool> drained{false};
  std::atomic<bool> closed{false};
};

}  // namespace lifecycle

using ClaimStateHandle = std::shared_ptr<lifecycle::LifecycleClaimState>;

/// An exit submitted for delivery and not yet taken up.
struct PendingExitDelivery {
  std::optional<std::string> reason;
  ClaimStateHandle claim;
};

/// What the exit handling recorded about one exit of a run.
struct ExitRecord {
  int64_t process_id = 0;
  uint64_t exit_sequence = 0;
  ClaimStateHandle claim;
  /// The record's optional part is present (for instance, the exit carries a status).
  bool has_detail = false;
};

/// Kind 3: someone is completing the run's exit.
struct InFlightOutcome {
  bool first_flag = false;
  bool second_flag = false;
};
/// Kind 1: a delivery whose exit has not been recorded yet.
struct DeliveryOutcome {
  std::optional<std::string> reason;
  ClaimStateHandle claim;
  uint8_t transition = 0;
};
/// Kinds 0, 2, 4 and 5: an exit that was recorded.
struct RecordedOutcome {
  uint8_t kind = 0;
  std::shared_ptr<ExitRecord> exit;
  uint8_t first = 0;
  uint8_t second = 0;
};
using OutcomeSlot = std::variant<InFlightOutcome, DeliveryOutcome, RecordedOutcome>;

/// The coordinator's state byte.
enum class ExitDeliveryState : uint8_t {
  Open = 0,
  Closing = 1,
  Draining = 2,
  ForceClosing = 3,
  Closed = 4,
};

struct ExitDeliveryTables {
  std::unordered_map<ExactRunKey, OutcomeSlot, ExactRunKeyHash> outcome_slots;
  std::unordered_map<ExactRunKey, PendingExitDelivery, ExactRunKeyHash> pending_deliveries;
  std::unordered_map<ExactRunKey, ClaimStateHandle, ExactRunKeyHash> claims;
  std::unordered_map<ExactRunKey, uint8_t, ExactRunKeyHash> in_flight_transitions;
  ExitDeliveryState state = ExitDeliveryState::Open;
};

class ExitDeliveryCoordinator : public CoordinatedTables<ExitDeliveryTables> {};

using ExitDeliveryCoordinatorHandle = std::shared_ptr<ExitDeliveryCoordinator>;

}  // namespace plax
