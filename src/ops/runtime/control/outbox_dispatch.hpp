#pragma once

// Dispatch of a fired timer occurrence: its text is stored once on the pending row, the
// target is resolved, and the occurrence is handed to the target's input worker. A refusal
// for good settles the row as undelivered; a passing refusal leaves it pending for the timer
// worker to take up again. Every refusal is listed once per occurrence and reason.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ops/runtime/control/input_delivery_registry.hpp"
#include "ops/runtime/control/input_target_workers.hpp"
#include "ops/runtime/control/outbox_finish.hpp"

namespace plax {

struct TimerDeliveryRequest {
  /// Absent for a delivery with no outbox row.
  std::optional<int64_t> occurrence_id;
  int64_t project_id = 0;
  int64_t timer_id = 0;
  /// Absent when the timer's metadata names no target process.
  std::optional<int64_t> target_process_id;
  std::optional<int64_t> creator_process_id;
  std::string owner_actor_id;
  std::string delivery_text;
};

/// What dispatch reaches beyond the store and the workers.
struct OutboxDispatchContext {
  const OutboxAccess* outbox = nullptr;
  InputTargetWorkers* workers = nullptr;
  InputDeliveryRegistry* deliveries = nullptr;
  /// The process bound to an MCP session; may be empty (no sessions).
  std::function<std::optional<int64_t>(std::string_view session_id)> mcp_session_process_id;
  /// Whether the process still has its row in the main database; may be empty (unknown).
  std::function<std::expected<bool, std::string>(int64_t process_id)> process_row_exists;
  /// Emits one timer-delivery diagnostic ("deferred" or "rejected"); may be empty.
  std::function<void(std::string_view event, const nlohmann::ordered_json& fields)> diagnostic;
};

/// Own when the owner is "ui" or the creator is the target; other process when a creator is
/// known; else no process.
InputOrigin timer_input_origin(std::string_view owner_actor_id,
                               std::optional<int64_t> creator_process_id,
                               int64_t target_process_id);

/// Dispatches one occurrence; failures are logged, nothing is returned.
void persist_delivery_text_or_reject(const OutboxDispatchContext& context,
                                     const TimerDeliveryRequest& request);

}  // namespace plax
