#include "ops/closure/mcp_session_bindings.hpp"

namespace plax {
namespace {

std::optional<McpSessionBinding> binding_of(McpSessionRegistry& registry,
                                            std::string_view session_id) {
  std::lock_guard lock(registry.mutex);
  auto found = registry.sessions.find(std::string(session_id));
  if (found == registry.sessions.end()) return std::nullopt;
  return found->second;
}

}  // namespace

std::string mcp_session_actor_id(std::string_view session_id) {
  return "mcp-" + std::string(session_id);
}

std::optional<int64_t> session_bound_process_id(McpSessionRegistry& registry,
                                                std::string_view session_id) {
  auto binding = binding_of(registry, session_id);
  return binding ? binding->bound_process_id : std::nullopt;
}

std::optional<int64_t> session_detected_process_id(McpSessionRegistry& registry,
                                                   std::string_view session_id) {
  auto binding = binding_of(registry, session_id);
  return binding ? binding->detected_process_id : std::nullopt;
}

}  // namespace plax
