#include "todo_db/tool_names.hpp"

#include <algorithm>
#include <array>

namespace plax::agent_channels {

namespace {

constexpr std::array<std::string_view, 19> kTodoTools = {
    "todo_get",
    "todo_list",
    "todo_lock",
    "todo_create",
    "todo_update",
    "todo_unlock",
    "todo_delete",
    "todo_add_tag",
    "todo_transfer",
    "todo_complete",
    "todo_tags_list",
    "todo_remove_tag",
    "todo_add_blocker",
    "todo_set_blockers",
    "todo_comment_list",
    "todo_remove_blocker",
    "todo_comment_create",
    "todo_comment_update",
    "todo_comment_delete",
};

constexpr std::array<std::string_view, 19> kScratchpadTools = {
    "scratchpad_list",           "scratchpad_read",         "scratchpad_find",
    "scratchpad_tail",           "scratchpad_edit",         "scratchpad_write",
    "scratchpad_clear",          "scratchpad_create",       "scratchpad_rename",
    "scratchpad_append",         "scratchpad_delete",       "scratchpad_archive",
    "scratchpad_add_tags",       "scratchpad_transfer",     "scratchpad_tags_list",
    "scratchpad_remove_tags",    "scratchpad_save_to_file", "scratchpad_append_section",
    "scratchpad_load_from_file",
};

constexpr std::array<std::string_view, 7> kTimerTools = {
    "timer_set",
    "timer_list",
    "timer_pause",
    "timer_cancel",
    "timer_resume",
    "timer_fire_when_idle_any",
    "timer_fire_when_idle_all",
};

constexpr std::array<std::string_view, 4> kKvTools = {"kv_get", "kv_set", "kv_list", "kv_delete"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

}  // namespace

bool is_todo_tool_name(std::string_view name) { return listed(kTodoTools, name); }
bool is_scratchpad_tool_name(std::string_view name) { return listed(kScratchpadTools, name); }
bool is_timer_tool_name(std::string_view name) { return listed(kTimerTools, name); }
bool is_kv_tool_name(std::string_view name) { return listed(kKvTools, name); }

}  // namespace plax::agent_channels
