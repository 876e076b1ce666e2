#include "db/mcp_input_policy.hpp"

#include <fmt/format.h>

#include <array>

#include "db/checked_columns.hpp"
#include "db/self_checked_access.hpp"

namespace plax {

namespace {

constexpr std::array<std::pair<McpInputPolicy, std::string_view>, 4> kPolicyTexts = {{
    {McpInputPolicy::AllowAll, "allow_all"},
    {McpInputPolicy::SameProjectOrParent, "same_project_or_parent"},
    {McpInputPolicy::SelfOrParent, "self_or_parent"},
    {McpInputPolicy::DenyMcp, "deny_mcp"},
}};

}  // namespace

std::string_view mcp_input_policy_text(McpInputPolicy policy) {
  for (const auto& [value, text] : kPolicyTexts) {
    if (value == policy) return text;
  }
  return "allow_all";
}

std::optional<McpInputPolicy> parse_mcp_input_policy(std::string_view text) {
  for (const auto& [value, stored] : kPolicyTexts) {
    if (stored == text) return value;
  }
  return std::nullopt;
}

bool mcp_input_allowed(const McpInputPolicyFacts& facts, int64_t target_process_id,
                       std::optional<int64_t> actor_process_id) {
  // Every process row has a project, so a project id is what proves the actor exists.
  const bool actor_exists = actor_process_id.has_value() && facts.actor_project_id.has_value();
  const bool self_or_parent =
      actor_exists &&
      (*actor_process_id == target_process_id ||
       (facts.target_parent_process_id && *actor_process_id == *facts.target_parent_process_id));
  switch (facts.policy) {
    case McpInputPolicy::AllowAll:
      return true;
    case McpInputPolicy::SameProjectOrParent:
      return self_or_parent || (actor_exists && *facts.actor_project_id == facts.target_project_id);
    case McpInputPolicy::SelfOrParent:
      return self_or_parent;
    case McpInputPolicy::DenyMcp:
      return false;
  }
  return false;
}

DbResult<bool> upsert_process_mcp_input_policy(ProcessDatabase& database, int64_t process_id,
                                               McpInputPolicy policy) {
  return with_self_checked_database(
      database, [&](sqlite::Connection& connection) -> DbResult<bool> {
        auto changed = connection.execute(
            "INSERT INTO process_mcp_input_policies (process_id, policy) "
            "SELECT id, ?2 FROM processes WHERE id = ?1 "
            "ON CONFLICT (process_id) DO UPDATE SET policy = excluded.policy, "
            "updated_at = datetime('now')",
            process_id, mcp_input_policy_text(policy));
        if (!changed) return std::unexpected(changed.error());
        return *changed > 0;
      });
}

DbResult<std::optional<McpInputPolicyFacts>> read_mcp_input_policy_row(
    sqlite::Connection& connection, int64_t target_process_id,
    std::optional<int64_t> actor_process_id) {
  auto statement = connection.prepare(
      "SELECT COALESCE(policy.policy, 'allow_all'), target.project_id, target.parent_process_id, "
      "actor.project_id "
      "FROM processes AS target "
      "LEFT JOIN process_mcp_input_policies AS policy ON policy.process_id = target.id "
      "LEFT JOIN processes AS actor ON actor.id = ?2 "
      "WHERE target.id = ?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(target_process_id, actor_process_id); !bound) {
    return std::unexpected(bound.error());
  }
  auto has_row = statement->step();
  if (!has_row) return std::unexpected(has_row.error());
  if (!*has_row) return std::optional<McpInputPolicyFacts>{};

  using namespace db_columns;
  auto policy_text = read_text(*statement, 0);
  if (!policy_text) return std::unexpected(policy_text.error());
  auto policy = parse_mcp_input_policy(*policy_text);
  if (!policy) {
    return std::unexpected(ProcessDatabaseError::validation(fmt::format(
        "Unknown MCP input policy for process {}: {}", target_process_id, *policy_text)));
  }
  auto target_project = read_int64(*statement, 1);
  if (!target_project) return std::unexpected(target_project.error());
  auto parent = read_optional_int64(*statement, 2);
  if (!parent) return std::unexpected(parent.error());
  auto actor_project = read_optional_int64(*statement, 3);
  if (!actor_project) return std::unexpected(actor_project.error());
  return std::optional<McpInputPolicyFacts>{
      McpInputPolicyFacts{*policy, *target_project, *parent, *actor_project}};
}

DbResult<McpInputVerdict> evaluate_mcp_input_policy(ProcessDatabase& database,
                                                    int64_t target_process_id,
                                                    std::optional<int64_t> actor_process_id) {
  auto facts = with_self_checked_database(database, [&](sqlite::Connection& connection) {
    return read_mcp_input_policy_row(connection, target_process_id, actor_process_id);
  });
  if (!facts) return std::unexpected(facts.error());
  if (!*facts) return McpInputVerdict::TargetMissing;
  return mcp_input_allowed(**facts, target_process_id, actor_process_id) ? McpInputVerdict::Allowed
                                                                         : McpInputVerdict::Denied;
}

DbResult<std::optional<McpInputPolicy>> query_process_mcp_input_policy(ProcessDatabase& database,
                                                                       int64_t process_id) {
  auto facts = with_self_checked_database(database, [&](sqlite::Connection& connection) {
    return read_mcp_input_policy_row(connection, process_id, std::nullopt);
  });
  if (!facts) return std::unexpected(facts.error());
  if (!*facts) return std::optional<McpInputPolicy>{};
  return std::optional<McpInputPolicy>{(*facts)->policy};
}

}  // namespace plax
