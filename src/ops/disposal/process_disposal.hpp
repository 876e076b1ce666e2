#pragma once

// Taking a process out of the running system for good: its lifecycle fenced and closed, the
// exact instance stopped, its registrations removed and every OS process it spawned proven
// gone. A standalone disposal also releases its coordination and deletes its rows; a closure
// does both once for its whole tree and then deletes the tree's rows in one transaction.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/process_database.hpp"
#include "ops/deletion/process_removal_runtime.hpp"
#include "ops/process_ops/process_operation_error.hpp"

namespace plax {

/// One row of a closed agent tree.
struct ClosedTreeRow {
  int64_t id = 0;
  int64_t project_id = 0;
  std::string name;
};

/// A closed agent tree: its rows, its root and the stored descendant policy text
/// ("close_descendants" or "keep_descendants").
struct ClosedAgentTree {
  std::vector<ClosedTreeRow> rows;
  int64_t root_id = 0;
  std::string descendant_policy;
};

/// Stops and forgets one process under `authority`; see the file comment for `standalone`.
std::expected<void, ProcessOperationError> dispose_process_coordination(
    ProcessRemovalRuntime& runtime, int64_t process_id, bool standalone,
    const CloseAdmissionLease& authority);

/// Deletes the rows of a closed tree in `order` (which must list every tree row once and end
/// with the root), each only while it is reserved for this closure, all or nothing.
DbResult<void> apply_agent_process_closure(ProcessDatabase& database, const ClosedAgentTree& tree,
                                           std::span<const int64_t> order);

/// Forgets the tracking rows of the instance's own OS process.
std::expected<void, std::string> clear_tracked_process(PidTracker& tracker,
                                                       std::optional<int32_t> pid,
                                                       std::optional<int32_t> pgid);

}  // namespace plax
