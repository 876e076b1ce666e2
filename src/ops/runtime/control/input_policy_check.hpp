#pragma once

// The MCP input policy as the input path sees it: one decision per check, a database failure
// included, and the refusal that a decision other than "allowed" turns into.

#include <cstdint>
#include <optional>
#include <string>

#include "db/process_database.hpp"
#include "ops/runtime/control/input_refusal.hpp"

namespace plax {

struct PolicyDecision {
  enum class Kind { Allowed, Denied, TargetMissing, Unavailable };
  Kind kind = Kind::Allowed;
  /// The database error's display text, for `Unavailable`.
  std::string error_text;
};

/// Whether the verified acting process may send input to the target; a caller without a
/// verified process is a stranger, admitted only by "allow_all".
PolicyDecision check_mcp_input_policy(ProcessDatabase& database, int64_t target_process_id,
                                      std::optional<int64_t> actor_process_id);

/// The refusal of a decision other than `Allowed`; absent for `Allowed`.
std::optional<InputRefusal> build_policy_refusal(const PolicyDecision& decision,
                                                 int64_t target_process_id);

}  // namespace plax
