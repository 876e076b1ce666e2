#pragma once

// Who may send input to a process over MCP: the stored per-process policy and the rule
// that applies it to an actor.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"

namespace plax {

/// Stored in `process_mcp_input_policies.policy`; a process without a row allows all.
enum class McpInputPolicy { AllowAll, SameProjectOrParent, SelfOrParent, DenyMcp };

/// "allow_all", "same_project_or_parent", "self_or_parent" or "deny_mcp".
std::string_view mcp_input_policy_text(McpInputPolicy policy);
std::optional<McpInputPolicy> parse_mcp_input_policy(std::string_view text);

/// What the rule needs to know about a target and an actor.
struct McpInputPolicyFacts {
  McpInputPolicy policy = McpInputPolicy::AllowAll;
  int64_t target_project_id = 0;
  std::optional<int64_t> target_parent_process_id;
  /// Absent when no actor was given or the actor names no process.
  std::optional<int64_t> actor_project_id;
};

/// The rule: whether `actor_process_id` may send input to `target_process_id`.
bool mcp_input_allowed(const McpInputPolicyFacts& facts, int64_t target_process_id,
                       std::optional<int64_t> actor_process_id);

/// Writes the process's policy; false (nothing written) when no such process exists.
DbResult<bool> upsert_process_mcp_input_policy(ProcessDatabase& database, int64_t process_id,
                                               McpInputPolicy policy);

/// The facts of a target and an optional actor; nothing when the target does not exist.
/// An unknown stored policy fails with `ValidationError`.
DbResult<std::optional<McpInputPolicyFacts>> read_mcp_input_policy_row(
    sqlite::Connection& connection, int64_t target_process_id,
    std::optional<int64_t> actor_process_id);

/// What the rule says about one actor and one target.
enum class McpInputVerdict { Allowed, Denied, TargetMissing };

/// The rule applied to the stored facts, read under the database lock for the one query.
DbResult<McpInputVerdict> evaluate_mcp_input_policy(ProcessDatabase& database,
                                                    int64_t target_process_id,
                                                    std::optional<int64_t> actor_process_id);

/// The process's policy; nothing when the process does not exist.
DbResult<std::optional<McpInputPolicy>> query_process_mcp_input_policy(ProcessDatabase& database,
                                                                       int64_t process_id);

}  // namespace plax
