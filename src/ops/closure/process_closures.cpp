#include "ops/closure/process_closures.hpp"

#include <fmt/format.h>

#include "db/process_rows.hpp"
#include "ops/closure/process_runtime_release.hpp"

namespace plax {
namespace {

constexpr std::string_view kTreeQuery =
    "WITH RECURSIVE tree(id, project_id, name, kind, parent_process_id) AS ("
    "SELECT id, project_id, name, kind, parent_process_id FROM processes WHERE id = ?1 "
    "UNION "
    "SELECT p.id, p.project_id, p.name, p.kind, p.parent_process_id FROM processes p "
    "JOIN tree t ON p.parent_process_id = t.id "
    "WHERE p.project_id = ?2 AND p.kind IN ('agent', 'universal_agent')) "
    "SELECT id, project_id, name, kind, parent_process_id FROM tree";

bool is_agent_kind(std::string_view kind) { return kind == "agent" || kind == "universal_agent"; }

ProcessTreeRow map_tree_row(const sqlite::Statement& row) {
  ProcessTreeRow mapped;
  mapped.id = row.column_int64(0);
  mapped.project_id = row.column_int64(1);
  mapped.name = row.column_text(2);
  mapped.kind = row.column_text(3);
  if (!row.column_is_null(4)) mapped.parent_process_id = row.column_int64(4);
  return mapped;
}

struct ReservedTree {
  std::vector<ProcessTreeRow> processes_to_close;
  std::vector<int64_t> kept_descendant_ids;
};

/// The reservation inside the caller's immediate transaction.
DbResult<ReservedTree> reserve_tree(sqlite::Connection& connection, int64_t root_process_id,
                                    AgentDescendantClosePolicy policy) {
  auto roots = connection.query_all(
      "SELECT id, project_id, name, kind, parent_process_id FROM processes WHERE id = ?1",
      map_tree_row, root_process_id);
  if (!roots) return std::unexpected(roots.error());
  if (roots->empty()) {
    return std::unexpected(ProcessDatabaseError::not_found(
        fmt::format("Process {} no longer exists", root_process_id)));
  }
  const ProcessTreeRow root = roots->front();
  if (!is_agent_kind(root.kind)) {
    return std::unexpected(ProcessDatabaseError::validation(
        fmt::format("Process {} is not an agent", root_process_id)));
  }
  auto tree = connection.query_all(kTreeQuery, map_tree_row, root_process_id, root.project_id);
  if (!tree) return std::unexpected(tree.error());

  ReservedTree reserved;
  if (policy == AgentDescendantClosePolicy::CloseDescendants) {
    reserved.processes_to_close = std::move(*tree);
  } else {
    reserved.processes_to_close.push_back(root);
    for (const ProcessTreeRow& row : *tree) {
      if (row.id != root_process_id) reserved.kept_descendant_ids.push_back(row.id);
    }
  }
  const std::string_view policy_text = agent_descendant_close_policy_text(policy);
  for (const ProcessTreeRow& row : reserved.processes_to_close) {
    auto existing = lookup_process_closure(connection, row.id);
    if (!existing) return std::unexpected(existing.error());
    if (!*existing) {
      if (auto inserted = connection.execute(
              "INSERT INTO process_closures (process_id, root_process_id, descendant_policy) "
              "VALUES (?1, ?2, ?3)",
              row.id, root_process_id, policy_text);
          !inserted) {
        return std::unexpected(inserted.error());
      }
      continue;
    }
    if ((*existing)->first == root_process_id && (*existing)->second == policy_text) continue;
    return std::unexpected(ProcessDatabaseError::validation(fmt::format(
        "Process {} is already closing as part of process {}", row.id, (*existing)->first)));
  }
  return reserved;
}

}  // namespace

std::string_view agent_descendant_close_policy_text(AgentDescendantClosePolicy policy) {
  return policy == AgentDescendantClosePolicy::KeepDescendants ? "keep_descendants"
                                                               : "close_descendants";
}

std::optional<AgentDescendantClosePolicy> parse_agent_descendant_close_policy(
    std::string_view text) {
  if (text == "close_descendants") return AgentDescendantClosePolicy::CloseDescendants;
  if (text == "keep_descendants") return AgentDescendantClosePolicy::KeepDescendants;
  return std::nullopt;
}

std::expected<AgentProcessTree, ProcessOperationError> load_agent_process_tree(
    const ProcessRuntimeContext& runtime, int64_t expected_project_id, int64_t root_process_id,
    bool keep_descendants) {
  const AgentDescendantClosePolicy policy = keep_descendants
                                                ? AgentDescendantClosePolicy::KeepDescendants
                                                : AgentDescendantClosePolicy::CloseDescendants;
  auto row = get_process_row(runtime.database, root_process_id);
  if (!row) return std::unexpected(ProcessOperationError::operation_failed(row.error().display()));
  if (!*row) return std::unexpected(ProcessOperationError::process_no_longer_exists());
  if ((*row)->project_id != expected_project_id) {
    return std::unexpected(ProcessOperationError::process_out_of_scope(root_process_id));
  }
  if (!is_agent_kind((*row)->kind)) {
    return std::unexpected(ProcessOperationError::unsupported_for_kind(
        "agent tree close", "agent processes", (*row)->kind));
  }

  auto admission = admit_process_close(runtime.manager.lifecycle, root_process_id);
  if (!admission) {
    return std::unexpected(ProcessOperationError::operation_message(admission.error().display()));
  }
  // From here on every early return drops the admission, which releases it.
  DbResult<ReservedTree> reserved = with_process_database_transaction(
      runtime.database, sqlite::TransactionKind::Immediate, [&](sqlite::Connection& connection) {
        return reserve_tree(connection, root_process_id, policy);
      });
  if (!reserved) {
    return std::unexpected(ProcessOperationError::operation_failed(reserved.error().display()));
  }

  std::vector<int64_t> ids;
  for (const ProcessTreeRow& closing : reserved->processes_to_close) ids.push_back(closing.id);
  // The rows stay when the lifecycles do not close in time: the clean-up worker finishes.
  if (auto closed = close_process_lifecycles(runtime.manager, ids); !closed) {
    return std::unexpected(ProcessOperationError::operation_message(closed.error().display()));
  }
  return AgentProcessTree{std::move(reserved->processes_to_close),
                          std::move(reserved->kept_descendant_ids), policy, std::move(*admission)};
}

DbResult<std::optional<std::pair<int64_t, std::string>>> lookup_process_closure(
    sqlite::Connection& connection, int64_t process_id) {
  auto rows = connection.query_all(
      "SELECT root_process_id, descendant_policy FROM process_closures WHERE process_id = ?1",
      [](const sqlite::Statement& row) {
        return std::pair<int64_t, std::string>(row.column_int64(0), row.column_text(1));
      },
      process_id);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::nullopt;
  return rows->front();
}

DbResult<std::vector<int64_t>> list_process_closure_ids(ProcessDatabase& database) {
  auto guard = lock_process_database(database);
  if (!guard) return std::unexpected(guard.error());
  auto connection = guard->connection_or_error();
  if (!connection) return std::unexpected(connection.error());
  auto ids = (*connection)
                 ->query_all("SELECT process_id FROM process_closures ORDER BY process_id ASC",
                             [](const sqlite::Statement& row) { return row.column_int64(0); });
  if (auto settled = guard->quarantine_if_in_transaction(); !settled) {
    return std::unexpected(settled.error());
  }
  if (!ids) return std::unexpected(ids.error());
  return std::move(*ids);
}

}  // namespace plax
