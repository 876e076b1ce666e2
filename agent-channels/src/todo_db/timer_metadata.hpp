#pragma once

// Readers of the reserved keys in a timer's metadata that the store's own operations need:
// the process a timer delivers to, and the idle trigger of an idle-triggered timer. An
// invalid value never fails an operation: it is logged and read as absent.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plax::agent_channels {

inline constexpr std::string_view kDeliveryTargetKey = "_plax_delivery_target_process_id";
inline constexpr std::string_view kIdleTriggerKey = "_plax_idle_trigger";

enum class IdleTriggerMode { Any, All };

struct IdleTriggerMetadata {
  IdleTriggerMode mode = IdleTriggerMode::Any;
  std::vector<int64_t> process_ids;
  std::vector<std::string> process_names;
  uint64_t max_wait_ms = 0;
  std::vector<int64_t> already_idle_process_ids;
  std::vector<std::string> already_idle_process_names;
};

/// The process named by "_plax_delivery_target_process_id"; none when missing or when it is
/// not a signed 64-bit JSON integer (logged).
std::optional<int64_t> delivery_target_process_id(int64_t timer_id,
                                                  const nlohmann::ordered_json& metadata);

/// The record under "_plax_idle_trigger" (an object with camelCase keys, or an array of four
/// to six values in record order); none when missing or invalid (logged).
std::optional<IdleTriggerMetadata> parse_idle_trigger_metadata(
    int64_t timer_id, const nlohmann::ordered_json& metadata);

}  // namespace plax::agent_channels
