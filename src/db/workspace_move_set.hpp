#pragma once

// The set of projects that move together when a workspace's projects move: it
// sits above the workspace rows, the project placement and the checkout families
// it reads, so none of those needs the others.

#include <cstdint>
#include <utility>
#include <vector>

#include "common/sqlite.hpp"
#include "db/process_database_error.hpp"

namespace plax {

/// The projects that move with the projects of a workspace: every project of the
/// workspace together with its whole checkout family, each once, as
/// (project id, current workspace id). Runs on a connection whose handle the caller holds.
DbResult<std::vector<std::pair<int64_t, int64_t>>> collect_workspace_move_set(
    sqlite::Connection& connection, int64_t workspace_id);

}  // namespace plax
