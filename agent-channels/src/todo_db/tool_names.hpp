#pragma once

// Which MCP tool family of the agent-channels store a tool name belongs to. Whole names
// only, compared byte for byte.

#include <string_view>

namespace plax::agent_channels {

bool is_todo_tool_name(std::string_view name);
bool is_scratchpad_tool_name(std::string_view name);
bool is_timer_tool_name(std::string_view name);
bool is_kv_tool_name(std::string_view name);

}  // namespace plax::agent_channels
