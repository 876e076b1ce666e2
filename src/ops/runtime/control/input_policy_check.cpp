#include "ops/runtime/control/input_policy_check.hpp"

#include <fmt/format.h>

#include "db/mcp_input_policy.hpp"

namespace plax {

PolicyDecision check_mcp_input_policy(ProcessDatabase& database, int64_t target_process_id,
                                      std::optional<int64_t> actor_process_id) {
  using Kind = PolicyDecision::Kind;
  auto verdict = evaluate_mcp_input_policy(database, target_process_id, actor_process_id);
  if (!verdict) return {Kind::Unavailable, verdict.error().display()};
  switch (*verdict) {
    case McpInputVerdict::Allowed:
      return {Kind::Allowed, {}};
    case McpInputVerdict::Denied:
      return {Kind::Denied, {}};
    case McpInputVerdict::TargetMissing:
      return {Kind::TargetMissing, {}};
  }
  return {Kind::Denied, {}};
}

std::optional<InputRefusal> build_policy_refusal(const PolicyDecision& decision,
                                                 int64_t target_process_id) {
  using Kind = PolicyDecision::Kind;
  switch (decision.kind) {
    case Kind::Allowed:
      return std::nullopt;
    case Kind::Denied:
      return input_refusal(
          "mcp_input_policy",
          fmt::format("Process {} does not allow MCP input from this actor", target_process_id));
    case Kind::TargetMissing:
      return missing_target_refusal(target_process_id);
    case Kind::Unavailable:
      return input_refusal("policy_unavailable", decision.error_text);
  }
  return std::nullopt;
}

}  // namespace plax
