#pragma once

// The coordinator through which the exact stops, kills and exits of processes are
// delivered: per run of a process (keyed by the process id and the address of the object
// that identifies the run) the pending delivery, the claim that orders it, the outcome slot
// and the transition in flight; a state that only moves forward as shutdown closes it; and
// the key registry of exit deliveries. Its mutex is a leaf lock, held only for table updates.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "process/manager/coordinated_tables.hpp"
#include "process/manager/delivery_completion.hpp"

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

inline constexpr std::string_view kExitDeliveryShutDown = "exit delivery coordinator is shut down";

/// The exit a delivery of the exit kind delivers.
struct ExitDeliveryExit {
  int64_t process_id = 0;
  /// The identity of the process's exact handle (its address).
  uintptr_t handle_identity = 0;
  uint64_t exit_sequence = 0;
};

enum class DeliveryPayloadKind : uint8_t { Stop = 1, Kill = 2, Exit = 5 };

/// What a pending delivery carries out, and the hand-over of its result to its waiter.
struct ExitDeliveryPayload {
  DeliveryPayloadKind kind = DeliveryPayloadKind::Exit;
  /// Present for the exit kind.
  std::optional<ExitDeliveryExit> exit;
  DeliveryCompletion completion;
};

/// The last progress state of a pending delivery: it is being finished and is left alone.
inline constexpr uint8_t kDeliveryProgressFinal = 3;

/// An exit, stop or kill submitted for delivery and not yet taken up.
struct PendingExitDelivery {
  std::optional<std::string> reason;
  ClaimStateHandle claim;
  uint8_t progress_state = 0;
  ExitDeliveryPayload payload;
};

/// "exit:{process id}:{handle identity as 0x hex}:{exit sequence}".
std::string exit_delivery_key(const ExitDeliveryExit& exit);

/// The delivery keys of exit deliveries: a first table by key, a second table by key whose
/// entries refer to the main table by pairs of texts. Its lock is taken after the
/// coordinator's.
class ExitDeliveryKeyRegistry {
 public:
  using Reference = std::pair<std::string, std::string>;

  /// Registers `key` with its entry and the main-table entries it refers to.
  void insert(const std::string& key, std::string entry,
              std::vector<std::pair<Reference, std::string>> references);
  /// Removes the key from both key tables and the main-table entries it referred to.
  void remove_exit_delivery_key(std::string_view key);

  bool contains_key(std::string_view key) const;
  bool contains_reference(const Reference& reference) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> first_;
  std::map<std::string, std::vector<Reference>, std::less<>> second_;
  std::map<Reference, std::string> main_;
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

/// The coordinator's state byte: open → closing → draining → force-closing → closed.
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
  /// Deliveries queued behind the pending ones; emptied as a whole at force-close.
  std::unordered_map<ExactRunKey, ExitDeliveryPayload, ExactRunKeyHash> second_pending;
  ExitDeliveryState state = ExitDeliveryState::Open;
  /// Set when the state leaves open.
  std::optional<std::chrono::steady_clock::time_point> drain_deadline;

  /// Idle: nothing pending in either table.
  bool idle() const { return pending_deliveries.empty() && second_pending.empty(); }
  /// New deliveries are taken only while open or closing.
  bool accepts_deliveries() const {
    return state == ExitDeliveryState::Open || state == ExitDeliveryState::Closing;
  }
};

class ExitDeliveryCoordinator : public CoordinatedTables<ExitDeliveryTables> {
 public:
  /// Takes a delivery for `run`, or refuses it with "exit delivery coordinator is shut down".
  std::expected<void, std::string> accept_delivery(ExactRunKey run, PendingExitDelivery delivery);
  /// Ends the pending delivery of `run` with its result; false when none is pending.
  bool complete_delivery(ExactRunKey run, DeliveryResult result);

  ExitDeliveryKeyRegistry keys;
};

using ExitDeliveryCoordinatorHandle = std::shared_ptr<ExitDeliveryCoordinator>;

}  // namespace plax
