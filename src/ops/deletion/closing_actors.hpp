#pragma once

// Which agents lose their coordination state (timers, lock leases) when processes close:
// the actors of the MCP sessions attached to the closing processes, but only those that do
// not live on in another process and that no project deletion's clean-up is waiting on.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ops/deletion/process_removal_runtime.hpp"
#include "ops/process_ops/process_operation_error.hpp"

namespace plax {

/// The actor id of an MCP session: "mcp-" and the session id.
std::string mcp_session_actor_id(const std::string& session_id);

/// The actors of the sessions bound to or detected in any of the processes, sorted and
/// without duplicates.
std::vector<std::string> affected_actor_ids(ProcessRemovalRuntime& runtime,
                                            std::span<const int64_t> process_ids);

/// The affected actors whose every attachment is among the closing processes (a session
/// no longer known counts as detached), minus those a project deletion's clean-up lists.
std::expected<std::vector<std::string>, ProcessOperationError> collect_closing_actors(
    ProcessRemovalRuntime& runtime, std::span<const int64_t> closing_process_ids);

/// Cancels the timers of the closing processes and actors; nothing to do when both lists
/// are empty.
std::expected<void, std::string> cancel_closing_timers(ProcessRemovalRuntime& runtime,
                                                       std::span<const int64_t> process_ids,
                                                       std::span<const std::string> actor_ids);

}  // namespace plax
