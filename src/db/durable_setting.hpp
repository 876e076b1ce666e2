#pragma once

// Coarse groups of user settings that every view reloads together, and the
// mapping from a written settings key to its group.
//
// This header sits below the main-database handle, which carries the listener of
// these groups: `from_settings_key` is defined beside that handle
// (db/process_database.cpp), so nothing here includes it.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace plax {

class ProcessDatabase;

class DurableSetting {
 public:
  enum class Group : uint8_t {
    ShowFilterInput,
    ShowSettingsFooter,
    ShowSidebarSectionDecorations,
    SidebarSubgroupOrder,
    DefaultEditor,
    DefaultTerminal,
    DefaultBrowser,
    Editors,
    Terminals,
    CollectionFeatures,
    QuickActions,
    AutoFocusOnOpen,
    AgentAutoRenaming,
    SidebarLayout,
    StatsThresholds,
    ExecutionProfiles,
    Summarizer,
    MacOptionAsMeta,
    TerminalCompatibilityWrappers,
    BellSound,
    AgentTerminalPins,
  };
  static constexpr size_t kGroupCount = 21;

  constexpr DurableSetting(Group group) : group_(group) {}  // NOLINT: a group is a setting

  constexpr Group group() const { return group_; }

  /// The group's name on the wire ("defaultEditor", ...).
  constexpr std::string_view wire_name() const {
    constexpr std::array<std::string_view, kGroupCount> kWireNames = {
        "showFilterInput",
        "showSettingsFooter",
        "showSidebarSectionDecorations",
        "sidebarSubgroupOrder",
        "defaultEditor",
        "defaultTerminal",
        "defaultBrowser",
        "editors",
        "terminals",
        "collectionFeatures",
        "quickActions",
        "autoFocusOnOpen",
        "agentAutoRenaming",
        "sidebarLayout",
        "statsThresholds",
        "executionProfiles",
        "summarizer",
        "macOptionAsMeta",
        "terminalCompatibilityWrappers",
        "bellSound",
        "agentTerminalPins",
    };
    return kWireNames[static_cast<size_t>(group_)];
  }

  /// The group a settings key belongs to (exact, case-sensitive match), or nothing.
  static constexpr std::optional<DurableSetting> for_settings_key(std::string_view key) {
    using enum Group;
    constexpr std::pair<std::string_view, Group> kKeys[] = {
        {"show_filter_input", ShowFilterInput},
        {"show_settings_footer", ShowSettingsFooter},
        {"show_sidebar_section_decorations", ShowSidebarSectionDecorations},
        {"sidebar_subgroup_order", SidebarSubgroupOrder},
        {"default_editor", DefaultEditor},
        {"default_terminal", DefaultTerminal},
        {"default_browser", DefaultBrowser},
        {"todos_enabled", CollectionFeatures},
        {"timers_enabled", CollectionFeatures},
        {"kv_tools_enabled", CollectionFeatures},
        {"scratchpads_enabled", CollectionFeatures},
        {"todos_feature_enabled", CollectionFeatures},
        {"prompt_templates_enabled", CollectionFeatures},
        {"scratchpads_feature_enabled", CollectionFeatures},
        {"prompt_templates_feature_enabled", CollectionFeatures},
        {"activity_monitor_feature_enabled", CollectionFeatures},
        {"show_quick_action_editor", QuickActions},
        {"show_quick_action_finder", QuickActions},
        {"show_quick_action_github", QuickActions},
        {"show_quick_action_terminal", QuickActions},
        {"auto_focus_agents_on_open", AutoFocusOnOpen},
        {"auto_focus_commands_on_open", AutoFocusOnOpen},
        {"auto_focus_terminals_on_open", AutoFocusOnOpen},
        {"agent_auto_renaming_enabled", AgentAutoRenaming},
        {"hide_empty_sections", SidebarLayout},
        {"show_todos_in_sidebar", SidebarLayout},
        {"hide_empty_todo_section", SidebarLayout},
        {"hide_empty_agent_section", SidebarLayout},
        {"hide_empty_command_section", SidebarLayout},
        {"todo_sidebar_preview_count", SidebarLayout},
        {"subprocess_count_threshold", SidebarLayout},
        {"hide_empty_terminal_section", SidebarLayout},
        {"show_scratchpads_in_sidebar", SidebarLayout},
        {"hide_empty_scratchpad_section", SidebarLayout},
        {"scratchpad_sidebar_preview_count", SidebarLayout},
        {"show_process_cpu", StatsThresholds},
        {"show_project_cpu", StatsThresholds},
        {"show_process_memory", StatsThresholds},
        {"show_project_memory", StatsThresholds},
        {"default_terminal_shell", ExecutionProfiles},
        {"default_execution_profile", ExecutionProfiles},
        {"agent_execution_shell_profile", ExecutionProfiles},
        {"default_terminal_shell_profile", ExecutionProfiles},
        {"terminal_shell_custom_profiles", ExecutionProfiles},
        {"terminal_shell_hidden_profile_ids", ExecutionProfiles},
        {"summarizer_model", Summarizer},
        {"summarizer_tool_id", Summarizer},
        {"summarizer_cadence_seconds", Summarizer},
        {"mac_option_is_meta", MacOptionAsMeta},
        {"mac_option_as_meta_mode", MacOptionAsMeta},
        {"terminal_compatibility_wrappers_enabled", TerminalCompatibilityWrappers},
        {"bell_sound", BellSound},
        {"show_mcp_status_in_agent_terminals", AgentTerminalPins},
        {"show_todo_locks_in_agent_terminals", AgentTerminalPins},
        {"show_saved_session_in_agent_terminals", AgentTerminalPins},
    };
    for (const auto& [candidate, group] : kKeys) {
      if (candidate == key) return DurableSetting(group);
    }
    return std::nullopt;
  }

  /// Hands a key whose settings write has committed (and whose handle was given back)
  /// to the handle's durable-setting listener, when the key belongs to a group. Cannot fail.
  static void from_settings_key(const ProcessDatabase& database, std::string_view key);

  friend constexpr bool operator==(DurableSetting, DurableSetting) = default;

 private:
  Group group_;
};

}  // namespace plax
