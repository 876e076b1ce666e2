#pragma once

// The runtime state the closing and deletion of processes work on: the main database
// handle, the process manager, and the in-memory registries that keep a process beyond
// its instance. The hosts fill it from their runtime; a registry a host does not run is
// left empty.

#include "db/process_database.hpp"
#include "ops/closure/mcp_session_bindings.hpp"
#include "ops/closure/summary_process_states.hpp"
#include "process/manager/process_manager.hpp"

namespace plax {

struct ProcessRuntimeContext {
  ProcessDatabase& database;
  ProcessManager manager;
  McpSessionRegistry* mcp_sessions = nullptr;
  SummaryScheduler* summaries = nullptr;
};

}  // namespace plax
