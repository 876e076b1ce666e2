#include "ops/runtime/control/input_delivery_snapshot.hpp"

#include "db/mcp_input_audit.hpp"

namespace plax {

std::string_view delivery_status_text(DeliveryStatus status) {
  switch (status) {
    case DeliveryStatus::Pending:
      return "pending";
    case DeliveryStatus::Delivering:
      return "delivering";
    case DeliveryStatus::Delivered:
      return "delivered";
    case DeliveryStatus::Undelivered:
      return "undelivered";
    case DeliveryStatus::Uncertain:
      return "uncertain";
  }
  return "uncertain";
}

std::string_view delivery_source_text(DeliverySource source) {
  return source == DeliverySource::Timer ? "timer" : "mcp";
}

uint64_t delivery_clock_now_ms() { return static_cast<uint64_t>(audit_clock_now_ms()); }

nlohmann::ordered_json input_delivery_record_json(const InputDeliverySnapshot& snapshot) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["delivery_id"] = snapshot.delivery_id;
  record["process_id"] =
      snapshot.process_id ? nlohmann::ordered_json(*snapshot.process_id) : nullptr;
  record["run_epoch"] = snapshot.run_epoch ? nlohmann::ordered_json(*snapshot.run_epoch) : nullptr;
  record["project_id"] = snapshot.project_id;
  record["actor_id"] = snapshot.actor_id;
  record["source"] = delivery_source_text(snapshot.source);
  if (snapshot.timer_id) record["timer_id"] = *snapshot.timer_id;
  record["status"] = delivery_status_text(snapshot.status);
  record["reason"] = snapshot.reason ? nlohmann::ordered_json(*snapshot.reason) : nullptr;
  record["bytes_delivered_at_least"] = snapshot.bytes_delivered_at_least;
  record["created_at_epoch_ms"] = snapshot.created_at_epoch_ms;
  if (snapshot.direct_write) record["direct_write"] = true;
  return record;
}

nlohmann::ordered_json serialize_input_deliveries(const std::vector<InputDeliverySnapshot>& list) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& snapshot : list) array.push_back(input_delivery_record_json(snapshot));
  return array;
}

}  // namespace plax
