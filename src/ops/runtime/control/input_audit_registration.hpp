#pragma once

// The last guard before a programmatic write: register the delivery, then write its
// "attempted" audit row. Only a registration that both succeeded may write a byte; every
// refusal here leaves nothing sent.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/mcp_input_audit.hpp"
#include "db/process_database.hpp"
#include "ops/runtime/control/input_delivery_registry.hpp"
#include "ops/runtime/control/input_refusal.hpp"

namespace plax {

/// The facts of one delivery request that admission and the audit read.
struct InputRequestFacts {
  int64_t target_process_id = 0;
  int64_t project_id = 0;
  std::string actor_id;
  /// The verified process of the actor; absent for strangers.
  std::optional<int64_t> actor_process_id;
  InputSessionLeaseHandle session_lease;
  bool admitted = true;
  McpInputSurface surface = McpInputSurface::Mcp;
};

/// What is about to be written.
struct InputWritePlan {
  uint64_t run_epoch = 0;
  /// The prepared text or bytes, without a paste wrapper or the submitting Enter.
  std::string_view payload;
  McpInputKind input_kind = McpInputKind::Raw;
  bool submit = false;
  /// Keeps the first bytes in the audit row; only for messages to agent processes.
  bool record_prefix = false;
};

struct InputRegistration {
  int64_t audit_id = 0;
  uint64_t delivery_id = 0;
  InputDeliveryGuard guard;
};

/// Registers the delivery (pending) and inserts its "attempted" audit row; a failed insert
/// settles the registry entry as undelivered and refuses.
std::expected<InputRegistration, InputRefusal> record_input_audit_before_write(
    ProcessDatabase& database, InputDeliveryRegistry& registry, const InputRequestFacts& request,
    const InputWritePlan& plan);

/// Writes the "rejected" row of a policy refusal; a failure is logged and otherwise ignored.
void record_rejected_input_audit(ProcessDatabase& database, const InputRequestFacts& request,
                                 const InputWritePlan& plan);

}  // namespace plax
