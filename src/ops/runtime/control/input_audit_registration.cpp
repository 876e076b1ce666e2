#include "ops/runtime/control/input_audit_registration.hpp"

#include <fmt/format.h>

#include "common/log.hpp"

namespace plax {

namespace {

McpInputAuditEntry audit_entry(const InputRequestFacts& request, const InputWritePlan& plan,
                               std::optional<uint64_t> delivery_id) {
  McpInputAuditEntry entry;
  entry.target_process_id = request.target_process_id;
  entry.project_id = request.project_id;
  entry.surface = request.surface;
  entry.actor_id = request.actor_id;
  entry.actor_process_id = request.actor_process_id;
  entry.delivery_id = delivery_id;
  entry.input_kind = plan.input_kind;
  entry.submit = plan.submit;
  entry.payload = plan.payload;
  entry.keep_payload_prefix = plan.record_prefix;
  return entry;
}

}  // namespace

std::expected<InputRegistration, InputRefusal> record_input_audit_before_write(
    ProcessDatabase& database, InputDeliveryRegistry& registry, const InputRequestFacts& request,
    const InputWritePlan& plan) {
  auto delivery_id = registry.register_direct_delivery(
      DirectDeliveryRequest{request.target_process_id, plan.run_epoch, request.actor_id,
                            request.project_id, request.session_lease, request.admitted});
  if (!delivery_id) {
    return std::unexpected(input_not_accepted(registration_refusal_code(delivery_id.error())));
  }
  // The guard settles the entry on every early return from here on.
  InputDeliveryGuard guard(registry, *delivery_id);
  auto inserted = insert_mcp_input_audit(database, audit_entry(request, plan, *delivery_id),
                                         std::nullopt, std::nullopt);
  if (!inserted) {
    guard.settle(DeliveryStatus::Undelivered, 0, "audit_unavailable");
    return std::unexpected(input_refusal(
        "audit_unavailable",
        fmt::format("Could not record MCP input audit before writing ({}). Nothing was sent; it "
                    "is safe to retry.",
                    inserted.error().display())));
  }
  if (!*inserted) {
    guard.settle(DeliveryStatus::Undelivered, 0, "missing_target");
    return std::unexpected(missing_target_refusal(request.target_process_id));
  }
  return InputRegistration{**inserted, *delivery_id, std::move(guard)};
}

void record_rejected_input_audit(ProcessDatabase& database, const InputRequestFacts& request,
                                 const InputWritePlan& plan) {
  auto inserted =
      insert_mcp_input_audit(database, audit_entry(request, plan, std::nullopt),
                             McpInputSettledStatus::Rejected, std::string("mcp_input_policy"));
  if (!inserted) {
    log_info("MCP", "Failed to record rejected input audit: {}", inserted.error().display());
  }
}

}  // namespace plax
