#pragma once

// Which processes the MCP sessions are tied to: the one a session was bound to and the one
// found in its caller's process tree. The MCP server keeps one registry for the runtime;
// closing a process clears the sessions' ties to it.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace plax {

struct McpSessionBinding {
  std::optional<int64_t> bound_process_id;
  std::optional<int64_t> detected_process_id;
};

struct McpSessionRegistry {
  std::mutex mutex;
  /// By session id.
  std::map<std::string, McpSessionBinding> sessions;
};

/// "mcp-" followed by the session id: the actor an MCP session acts as.
std::string mcp_session_actor_id(std::string_view session_id);

std::optional<int64_t> session_bound_process_id(McpSessionRegistry& registry,
                                                std::string_view session_id);
std::optional<int64_t> session_detected_process_id(McpSessionRegistry& registry,
                                                   std::string_view session_id);

}  // namespace plax
