#pragma once

// The exit delivery coordinator as its shutdown sees it: a state that only moves forward,
// the pending deliveries of exact stops, kills and exits keyed by process and run, their
// in-flight transitions, the key registry of exit deliveries, and the change counter every
// waiter sleeps on. Its mutex is a leaf lock, held only for table updates.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/manager/shutdown/change_counter.hpp"
#include "process/manager/shutdown/delivery_completion.hpp"

namespace plax {

inline constexpr std::string_view kExitDeliveryShutDown = "exit delivery coordinator is shut down";

/// open → closing → draining → force-closing → closed; stored as one byte 0 to 4.
enum class ExitDeliveryState : uint8_t { Open, Closing, Draining, ForceClosing, Closed };

/// One run of a process: its process id and the identity of its exact run.
using ExitDeliveryRunKey = std::pair<int64_t, uint64_t>;

/// The exit a delivery of the exit kind delivers.
struct ExitDeliveryExit {
  int64_t process_id = 0;
  /// The identity of the process's exact handle (its address).
  uintptr_t handle_identity = 0;
  uint64_t exit_sequence = 0;
};

enum class DeliveryPayloadKind : uint8_t { Stop = 1, Kill = 2, Exit = 5 };

struct ExitDeliveryPayload {
  DeliveryPayloadKind kind = DeliveryPayloadKind::Exit;
  /// Present for the exit kind.
  std::optional<ExitDeliveryExit> exit;
  DeliveryCompletion completion;
};

/// The last progress state of a pending delivery: it is being finished and is left alone.
inline constexpr uint8_t kDeliveryProgressFinal = 3;

struct PendingExitDelivery {
  std::string reason;
  uint8_t claim_state = 0;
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

struct ExitDeliveryCoordinator {
  /// Everything here is read and written under `mutex`.
  struct Tables {
    ExitDeliveryState state = ExitDeliveryState::Open;
    std::optional<std::chrono::steady_clock::time_point> drain_deadline;
    std::map<ExitDeliveryRunKey, PendingExitDelivery> pending;
    std::map<ExitDeliveryRunKey, uint8_t> in_flight_transitions;
    std::map<ExitDeliveryRunKey, ExitDeliveryPayload> second_pending;

    /// Idle: nothing pending in either table.
    bool idle() const { return pending.empty() && second_pending.empty(); }
    /// New deliveries are taken only while open or closing.
    bool accepts_deliveries() const {
      return state == ExitDeliveryState::Open || state == ExitDeliveryState::Closing;
    }
  };

  std::mutex mutex;
  Tables tables;
  ChangeCounter changes;
  ExitDeliveryKeyRegistry keys;

  /// Takes a delivery for `run`, or refuses it with "exit delivery coordinator is shut down".
  std::expected<void, std::string> accept_delivery(ExitDeliveryRunKey run,
                                                   PendingExitDelivery delivery);
  /// Ends the pending delivery of `run` with its result; false when none is pending.
  bool complete_delivery(ExitDeliveryRunKey run, DeliveryResult result);
};

}  // namespace plax
