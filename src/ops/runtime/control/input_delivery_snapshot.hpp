#pragma once

// One programmatic input delivery as the delivery registry keeps it and hands it out, and
// its JSON form in the process status report and the send-input reply.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plax {

enum class DeliveryStatus { Pending, Delivering, Delivered, Undelivered, Uncertain };
/// Direct deliveries are "mcp" whatever their surface; timer deliveries are "timer".
enum class DeliverySource { Mcp, Timer };

std::string_view delivery_status_text(DeliveryStatus status);
std::string_view delivery_source_text(DeliverySource source);

struct InputDeliverySnapshot {
  uint64_t delivery_id = 0;
  /// Absent for a refused timer delivery whose owner is bound to no process.
  std::optional<int64_t> process_id;
  std::optional<uint64_t> run_epoch;
  int64_t project_id = 0;
  std::string actor_id;
  DeliverySource source = DeliverySource::Mcp;
  std::optional<int64_t> timer_id;
  DeliveryStatus status = DeliveryStatus::Pending;
  std::optional<std::string> reason;
  uint64_t bytes_delivered_at_least = 0;
  uint64_t created_at_epoch_ms = 0;
  /// True for deliveries written by the send-input operation itself.
  bool direct_write = false;
};

/// Wall-clock milliseconds since 1970 for a delivery's creation time; 0 before 1970.
uint64_t delivery_clock_now_ms();

/// The snapshot's JSON object: "timer_id" only for timer deliveries, "direct_write" only when
/// true.
nlohmann::ordered_json input_delivery_record_json(const InputDeliverySnapshot& snapshot);

/// The "input_deliveries" array, one object per snapshot in the given order.
nlohmann::ordered_json serialize_input_deliveries(const std::vector<InputDeliverySnapshot>& list);

}  // namespace plax
