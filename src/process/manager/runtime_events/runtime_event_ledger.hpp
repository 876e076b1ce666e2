#pragma once

// Once-per-delivery events. The delivery of one process exit, or of one auto-restart, may run
// again; its events must reach the front end at most once however often it runs, and must be
// sent again by a later run when sending failed. Each event of a delivery is reserved under
// (delivery id, event name), completed when sent and freed when not.
//
// The ledger is bounded by its roots: every key is recorded under the root id of the delivery
// it belongs to, and the keys of a root are retired when that root's delivery has completed.
// Never when a run ends: the delivery of an ended run may still run again.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "process/manager/runtime_events/runtime_event_sink.hpp"

namespace plax {

class RuntimeEventLedger;

/// The right to send one event of a delivery. It ends by `commit` (sent) or `release` (not
/// sent); dropping it unended releases it.
class DeliveryReservation {
 public:
  DeliveryReservation(DeliveryReservation&& other) noexcept;
  DeliveryReservation& operator=(DeliveryReservation&&) = delete;
  DeliveryReservation(const DeliveryReservation&) = delete;
  ~DeliveryReservation();

  void commit();
  void release();

 private:
  friend class RuntimeEventLedger;
  struct Shared;
  using Key = std::pair<std::string, std::string>;
  DeliveryReservation(std::shared_ptr<Shared> shared, Key key)
      : shared_(std::move(shared)), key_(std::move(key)) {}
  void finish(uint8_t to);

  std::shared_ptr<Shared> shared_;
  Key key_;
};

/// Another run of the same delivery holds the key right now.
struct DeliveryInFlight {};
/// An earlier run of the delivery sent the event.
struct DeliveryAlreadyDone {};
using DeliveryReserveOutcome =
    std::variant<DeliveryReservation, DeliveryInFlight, DeliveryAlreadyDone>;

class RuntimeEventLedger {
 public:
  RuntimeEventLedger();
  RuntimeEventLedger(const RuntimeEventLedger&) = delete;
  RuntimeEventLedger& operator=(const RuntimeEventLedger&) = delete;

  /// Reserves (delivery id, event) for the delivery of `root_id`.
  DeliveryReserveOutcome reserve(std::string_view event, std::string_view delivery_id,
                                 std::string_view root_id);

  /// Forgets every key recorded under `root_id`; called once that root's delivery has
  /// completed. Returns how many keys went.
  size_t retire_delivery_root(std::string_view root_id);

  /// Keys and roots currently recorded.
  size_t key_count() const;
  size_t root_count() const;

 private:
  std::shared_ptr<DeliveryReservation::Shared> shared_;
};

/// Sends a delivery-scoped event at most once per delivery: true when it has been delivered
/// (now, by an earlier run, or with nobody to receive it because the binding is disabled);
/// false when it still has to be, because another run holds it or writing or sending failed.
bool deliver_runtime_event_once(RuntimeEventLedger& ledger, const RuntimeEventSinkBinding& binding,
                                std::string_view event, std::string_view delivery_id,
                                std::string_view root_id, const RuntimeEventPayloadWriter& writer);

}  // namespace plax
