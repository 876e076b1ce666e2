#include <gtest/gtest.h>

#include <string>

#include "todo_db/tool_names.hpp"

namespace plax::agent_channels {
namespace {

// 1 todo, 2 scratchpad, 4 timer, 8 key-value.
int families(std::string_view name) {
  return (is_todo_tool_name(name) ? 1 : 0) | (is_scratchpad_tool_name(name) ? 2 : 0) |
         (is_timer_tool_name(name) ? 4 : 0) | (is_kv_tool_name(name) ? 8 : 0);
}

TEST(ToolNamesTest, WholeNamesOfOneFamilyOnly) {
  struct Case {
    std::string name;
    int families;
  };
  const Case cases[] = {
      {"todo_get", 1},
      {"todo_comment_delete", 1},
      {"todo_tags_list", 1},
      {"scratchpad_list", 2},
      {"Scratchpad_list", 0},
      {"scratchpad_list ", 0},
      {"scratchpad_l", 0},
      {"scratchpad_append", 2},
      {"scratchpad_append_section", 2},
      {"scratchpad_append_sections", 0},
      {"scratchpad_load_from_file", 2},
      {"timer_fire_when_idle_any", 4},
      {"timer_fire_when_idle_all", 4},
      {"timer_fire_when_idl", 0},
      {"timer_fire_when_idle", 0},
      {"kv_delete", 8},
      {"kv_del", 0},
      {"kv_list", 8},
      {"", 0},
      {"todo", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(families(c.name), c.families) << c.name;
}

}  // namespace
}  // namespace plax::agent_channels
