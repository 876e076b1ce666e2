#include "db/workspace_move_set.hpp"

#include <set>

#include "db/linked_checkouts.hpp"
#include "db/project_changes.hpp"

namespace plax {

DbResult<std::vector<std::pair<int64_t, int64_t>>> collect_workspace_move_set(
    sqlite::Connection& connection, int64_t workspace_id) {
  auto listed = list_workspace_project_order(connection, workspace_id);
  if (!listed) return std::unexpected(listed.error());
  std::set<int64_t> handled_primaries;
  std::set<int64_t> in_result;
  std::vector<std::pair<int64_t, int64_t>> move_set;
  for (const auto& [project_id, unused_workspace] : *listed) {
    auto root = resolve_primary_project_id(connection, project_id);
    if (!root) return std::unexpected(root.error());
    if (!handled_primaries.insert(root->primary_project_id).second) continue;
    auto family = list_checkout_family_order(connection, root->primary_project_id);
    if (!family) return std::unexpected(family.error());
    for (const auto& member : *family) {
      if (in_result.insert(member.first).second) move_set.push_back(member);
    }
  }
  return move_set;
}

}  // namespace plax
