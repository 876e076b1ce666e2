#pragma once

// Checkout families: a primary project and the linked checkouts (other folders
// of the same repository) whose `primary_project_id` names it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"

namespace plax {

/// The checkout fields of one project row.
struct ProjectCheckoutRow {
  int64_t id = 0;
  std::optional<int64_t> primary_project_id;
  std::string checkout_kind;

  friend bool operator==(const ProjectCheckoutRow&, const ProjectCheckoutRow&) = default;
};

/// Where a row's family leads: the row asked about and the primary at the end of its links.
struct CheckoutFamilyRoot {
  int64_t project_id = 0;
  std::string checkout_kind;
  bool is_linked_checkout = false;
  int64_t primary_project_id = 0;

  friend bool operator==(const CheckoutFamilyRoot&, const CheckoutFamilyRoot&) = default;
};

/// `NotFound` "Project with ID {} not found" when the row is missing.
DbResult<ProjectCheckoutRow> load_project_checkout(sqlite::Connection& connection,
                                                   int64_t project_id);

/// Follows the links to a row without a primary; a loop is a `ValidationError`.
DbResult<CheckoutFamilyRoot> resolve_primary_project_id(sqlite::Connection& connection,
                                                        int64_t project_id);

/// The primary row and its direct checkouts, in family order, as (project id, workspace id).
DbResult<std::vector<std::pair<int64_t, int64_t>>> list_checkout_family_order(
    sqlite::Connection& connection, int64_t primary_project_id);

/// Refuses while any checkout still names the project as its primary.
DbResult<void> ensure_no_linked_checkouts(sqlite::Connection& connection, int64_t project_id);

/// Registers a folder as a linked checkout of the family of `primary_project_id`:
/// re-links an existing checkout row of that folder, or inserts a new row at the
/// top of the family's workspace. Returns the row id.
DbResult<int64_t> upsert_linked_checkout_project(ProcessDatabase& database, std::string_view name,
                                                 std::string_view path,
                                                 std::string_view checkout_kind,
                                                 int64_t primary_project_id);

/// Sets the swatch icon; a linked checkout records it as its own override.
DbResult<void> update_project_icon(ProcessDatabase& database, int64_t project_id,
                                   std::string_view color,
                                   const std::optional<std::string>& initials);

/// Sets the swatch initials alone; a linked checkout records them as its own override.
DbResult<void> update_project_icon_initials(sqlite::Connection& connection, int64_t project_id,
                                            const std::optional<std::string>& initials);

}  // namespace plax
