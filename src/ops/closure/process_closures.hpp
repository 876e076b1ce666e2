#pragma once

// The durable reservation of an agent's closure. Before any runtime work, every process
// the closure will close gets a row in `process_closures` naming the closure's root and
// descendant policy; while the row exists the process counts as closing, and the row goes
// only with the process row itself. The agent's tree is loaded and reserved here, under
// the root's close admission.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"
#include "ops/closure/close_admission.hpp"
#include "ops/closure/process_runtime_context.hpp"
#include "ops/process_ops/process_operation_error.hpp"

namespace plax {

enum class AgentDescendantClosePolicy : uint8_t { CloseDescendants, KeepDescendants };

/// "close_descendants" or "keep_descendants": the stored and wire form.
std::string_view agent_descendant_close_policy_text(AgentDescendantClosePolicy policy);
std::optional<AgentDescendantClosePolicy> parse_agent_descendant_close_policy(
    std::string_view text);

struct ProcessTreeRow {
  int64_t id = 0;
  int64_t project_id = 0;
  std::string name;
  /// As stored in `processes.kind`.
  std::string kind;
  std::optional<int64_t> parent_process_id;

  friend bool operator==(const ProcessTreeRow&, const ProcessTreeRow&) = default;
};

/// An agent's tree as its closure reserved it; holds the root's close admission.
struct AgentProcessTree {
  /// The root first; with kept descendants the root alone.
  std::vector<ProcessTreeRow> processes_to_close;
  /// With kept descendants: every other process of the tree.
  std::vector<int64_t> kept_descendant_ids;
  AgentDescendantClosePolicy descendant_policy = AgentDescendantClosePolicy::CloseDescendants;
  ProcessCloseAdmission close_admission;
};

/// Loads the agent tree below `root_process_id` (agents of its project only), admits the
/// root's close, records a closure row for every process to close in one immediate
/// transaction and closes their lifecycles.
std::expected<AgentProcessTree, ProcessOperationError> load_agent_process_tree(
    const ProcessRuntimeContext& runtime, int64_t expected_project_id, int64_t root_process_id,
    bool keep_descendants);

/// The closure `process_id` belongs to: its root and the stored policy text.
DbResult<std::optional<std::pair<int64_t, std::string>>> lookup_process_closure(
    sqlite::Connection& connection, int64_t process_id);

/// Every process with a closure row, ascending.
DbResult<std::vector<int64_t>> list_process_closure_ids(ProcessDatabase& database);

}  // namespace plax
