#pragma once

// "process-status-changed": a process started, runs, is stopping, exited or failed. Sent plainly
// for a change while starting or of the session identity, and once per delivery for the
// delivery of an exit and the outcome of an auto-restart, so that a retried delivery never
// shows the same exit twice.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "process/manager/process_snapshot.hpp"
#include "process/manager/runtime_events/runtime_event_ledger.hpp"
#include "process/manager/runtime_events/runtime_event_sink.hpp"

namespace plax {

inline constexpr std::string_view kProcessStatusChangedEvent = "process-status-changed";

/// How a status event changes the cached resumable agent session.
struct SessionIdChange {
  enum class Kind : uint8_t { Preserve, Clear, Set };
  Kind kind = Kind::Preserve;
  /// The new id, for `Set`.
  std::string session_id;

  static SessionIdChange preserve() { return {}; }
  static SessionIdChange clear() { return {Kind::Clear, {}}; }
  static SessionIdChange set(std::string id) { return {Kind::Set, std::move(id)}; }

  friend bool operator==(const SessionIdChange&, const SessionIdChange&) = default;
};

/// The ids of the delivery a delivery-scoped event belongs to.
struct StatusDeliveryIds {
  std::string delivery_id;
  std::string delivery_root_id;
  friend bool operator==(const StatusDeliveryIds&, const StatusDeliveryIds&) = default;
};

struct ProcessStatusChanged {
  int64_t process_id = 0;
  int64_t project_id = 0;
  ProcessStatus status = ProcessStatus::Stopped;
  std::optional<int32_t> exit_code;
  /// The exit handling judged the exit a crash.
  bool crashed = false;
  SessionIdChange session_id_change;
  std::optional<uint64_t> attention_entry_revision;
  /// Present only in the delivery-scoped form.
  std::optional<StatusDeliveryIds> delivery;

  friend bool operator==(const ProcessStatusChanged&, const ProcessStatusChanged&) = default;
};

/// The payload in key order; `deliveryId` and `deliveryRootId` only when `delivery` is set.
void write_process_status_changed(nlohmann::ordered_json& out, const ProcessStatusChanged& event);

/// The plain form (any delivery ids of `event` are left out).
std::expected<void, RuntimeEventError> emit_process_status_changed(
    RuntimeEventSink& sink, const ProcessStatusChanged& event);

/// The delivery-scoped form, reserved as (delivery id, "process-status-changed") under
/// `root_id`; its `deliveryId` and `deliveryRootId` come from `event.delivery`. True when
/// delivered now or by an earlier run of the same delivery.
bool deliver_process_status_changed_once(RuntimeEventLedger& ledger,
                                         const RuntimeEventSinkBinding& binding,
                                         std::string_view delivery_id, std::string_view root_id,
                                         const ProcessStatusChanged& event);

}  // namespace plax
