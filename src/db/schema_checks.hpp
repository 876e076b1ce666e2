#pragma once

// Single-query checks over the main database's schema. Each answers false on
// any SQLite failure, so a guard that cannot read the schema lets its
// migration run instead of recording it unrun.

#include <initializer_list>
#include <string_view>

#include "common/sqlite.hpp"

namespace plax {

bool table_exists(sqlite::Connection& connection, std::string_view table);
bool index_exists(sqlite::Connection& connection, std::string_view index);
bool trigger_exists(sqlite::Connection& connection, std::string_view trigger);
bool column_exists(sqlite::Connection& connection, std::string_view table, std::string_view column);
/// True when the trigger exists and its stored SQL contains every fragment
/// (exact, case-sensitive substrings).
bool trigger_sql_contains(sqlite::Connection& connection, std::string_view trigger,
                          std::initializer_list<std::string_view> fragments);
/// True when `default_workspace_id` holds the canonical decimal id of an existing workspace.
bool default_workspace_setting_valid(sqlite::Connection& connection);
/// True when every project names an existing workspace (and none holds 0).
bool projects_reference_existing_workspaces(sqlite::Connection& connection);
/// True when the ordinary process deletion tables, indexes and triggers are all complete.
bool ordinary_deletion_schema_complete(sqlite::Connection& connection);

}  // namespace plax
