// Main database migrations 1 to 74: the projects, processes, apps, agent
// tools, chat, prompt template and routine history tables as they grew.
// Every batch must leave a database in the shape a later batch expects, and a
// table rebuilt later keeps the final shape from its rebuild on.

#include <array>

#include "db/migrations/migration_entry.hpp"
#include "db/migrations/migrations_040_to_074_sql.hpp"
#include "db/schema_checks.hpp"

namespace plax {

namespace {

using Connection = sqlite::Connection;
using namespace migrations_040_to_074;

constexpr std::string_view kInitialSchema = R"sql(
CREATE TABLE IF NOT EXISTS projects (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    path TEXT NOT NULL UNIQUE,
    enabled INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_projects_path ON projects(path);
)sql";

constexpr std::string_view kSpawnedProcesses = R"sql(
CREATE TABLE IF NOT EXISTS spawned_processes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    pid INTEGER NOT NULL,
    pgid INTEGER,
    project_path TEXT NOT NULL,
    process_name TEXT NOT NULL,
    command TEXT NOT NULL,
    spawned_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_spawned_processes_pid ON spawned_processes(pid);
CREATE INDEX IF NOT EXISTS idx_spawned_processes_pgid ON spawned_processes(pgid);
)sql";

constexpr std::string_view kProcesses = R"sql(
CREATE TABLE IF NOT EXISTS processes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    command TEXT NOT NULL,
    working_dir TEXT,
    auto_start INTEGER NOT NULL DEFAULT 1,
    auto_restart INTEGER NOT NULL DEFAULT 0,
    restart_when_changed TEXT,
    env TEXT,
    in_yml INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE,
    UNIQUE(project_id, name)
);
CREATE INDEX IF NOT EXISTS idx_processes_project ON processes(project_id);
ALTER TABLE projects ADD COLUMN yml_hash TEXT;
ALTER TABLE projects ADD COLUMN yml_needs_sync INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kProjectDisplayName = R"sql(
ALTER TABLE projects ADD COLUMN display_name TEXT;
)sql";

constexpr std::string_view kEditorSettings = R"sql(
ALTER TABLE projects ADD COLUMN editor TEXT;
)sql";

constexpr std::string_view kSecurityTrust = R"sql(
ALTER TABLE projects ADD COLUMN trusted INTEGER NOT NULL DEFAULT 0;
ALTER TABLE projects ADD COLUMN needs_review INTEGER NOT NULL DEFAULT 0;
ALTER TABLE processes ADD COLUMN trusted INTEGER NOT NULL DEFAULT 0;
ALTER TABLE processes ADD COLUMN command_hash TEXT;
ALTER TABLE processes ADD COLUMN danger_ack INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kNotificationSettings = R"sql(
ALTER TABLE projects ADD COLUMN notifications_enabled INTEGER NOT NULL DEFAULT 1;
ALTER TABLE processes ADD COLUMN notifications_enabled INTEGER NOT NULL DEFAULT 1;
)sql";

constexpr std::string_view kAppNotifications = R"sql(
ALTER TABLE projects ADD COLUMN app_notifications_enabled INTEGER NOT NULL DEFAULT 1;
)sql";

constexpr std::string_view kRemoveProjectTrust = R"sql(
ALTER TABLE projects DROP COLUMN trusted;
ALTER TABLE projects DROP COLUMN needs_review;
ALTER TABLE processes DROP COLUMN command_hash;
ALTER TABLE processes DROP COLUMN danger_ack;
)sql";

// Newest first: a project's position is the number of projects created after
// it, times 1000 (ties on the creation second go by id).
constexpr std::string_view kProjectPosition = R"sql(
ALTER TABLE projects ADD COLUMN position INTEGER NOT NULL DEFAULT 0;
UPDATE projects SET position = 1000 * (
    SELECT COUNT(*) FROM projects AS newer
    WHERE newer.created_at > projects.created_at
       OR (newer.created_at = projects.created_at AND newer.id > projects.id)
);
)sql";

constexpr std::string_view kProjectCollapsed = R"sql(
ALTER TABLE projects ADD COLUMN collapsed INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kMcpSessions = R"sql(
CREATE TABLE IF NOT EXISTS mcp_sessions (
    session_id TEXT PRIMARY KEY,
    project_id INTEGER,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_mcp_sessions_created_at ON mcp_sessions(created_at);
)sql";

constexpr std::string_view kRenameEnabledToAutoStart = R"sql(
ALTER TABLE projects RENAME COLUMN enabled TO auto_start;
)sql";

constexpr std::string_view kEditorsTerminalsTables = R"sql(
CREATE TABLE IF NOT EXISTS editors (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    identifier TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    app_identifier TEXT,
    cli_command TEXT,
    is_builtin INTEGER NOT NULL DEFAULT 0,
    display_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS terminals (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    identifier TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    app_identifier TEXT,
    cli_command TEXT,
    is_builtin INTEGER NOT NULL DEFAULT 0,
    display_order INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO editors (identifier, name, app_identifier, cli_command, is_builtin, display_order) VALUES
    ('none', 'None', NULL, NULL, 1, 0),
    ('vscode', 'VS Code', 'Visual Studio Code', 'code', 1, 1),
    ('cursor', 'Cursor', 'Cursor', 'cursor', 1, 2),
    ('zed', 'Zed', 'Zed', 'zed', 1, 3),
    ('phpstorm', 'PHPStorm', 'PhpStorm', 'phpstorm', 1, 4),
    ('webstorm', 'WebStorm', 'WebStorm', 'webstorm', 1, 5),
    ('idea', 'IntelliJ IDEA', 'IntelliJ IDEA', 'idea', 1, 6),
    ('sublime', 'Sublime Text', 'Sublime Text', 'subl', 1, 7),
    ('fleet', 'Fleet', 'Fleet', 'fleet', 1, 8);
INSERT OR IGNORE INTO terminals (identifier, name, app_identifier, cli_command, is_builtin, display_order) VALUES
    ('none', 'None', NULL, NULL, 1, 0),
    ('terminal', 'Terminal', 'Terminal', NULL, 1, 1),
    ('iterm', 'iTerm', 'iTerm', NULL, 1, 2),
    ('warp', 'Warp', 'Warp', NULL, 1, 3),
    ('ghostty', 'Ghostty', 'Ghostty', NULL, 1, 4),
    ('alacritty', 'Alacritty', 'Alacritty', 'alacritty --working-directory', 1, 5),
    ('kitty', 'Kitty', 'kitty', 'kitty --directory', 1, 6),
    ('hyper', 'Hyper', 'Hyper', NULL, 1, 7);
)sql";

constexpr std::string_view kProjectIconSwatch = R"sql(
ALTER TABLE projects ADD COLUMN icon_color TEXT NOT NULL DEFAULT 'slate';
ALTER TABLE projects ADD COLUMN icon_initials TEXT;
)sql";

constexpr std::string_view kServerNotifications = R"sql(
CREATE TABLE IF NOT EXISTS server_notifications (
    id INTEGER PRIMARY KEY,
    title TEXT NOT NULL,
    body TEXT NOT NULL,
    dismissed INTEGER NOT NULL DEFAULT 0,
    received_at TEXT NOT NULL DEFAULT (datetime('now')),
    dismissed_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_server_notifications_dismissed ON server_notifications(dismissed);
)sql";

constexpr std::string_view kAddTerminalEditors = R"sql(
ALTER TABLE editors ADD COLUMN needs_terminal INTEGER NOT NULL DEFAULT 0;
INSERT OR IGNORE INTO editors (identifier, name, app_identifier, cli_command, is_builtin, display_order, needs_terminal) VALUES
    ('neovim', 'Neovim', NULL, 'nvim', 1, 9, 1),
    ('vim', 'Vim', NULL, 'vim', 1, 10, 1),
    ('helix', 'Helix', NULL, 'hx', 1, 11, 1),
    ('emacs_terminal', 'Emacs (terminal)', NULL, 'emacs -nw', 1, 12, 1),
    ('neovide', 'Neovide', 'Neovide', 'neovide', 1, 13, 0);
)sql";

constexpr std::string_view kProjectEnvLoader = R"sql(
ALTER TABLE projects ADD COLUMN env_loader TEXT;
)sql";

// Per project, by name (ties by id), in steps of 1000.
constexpr std::string_view kProcessPosition = R"sql(
ALTER TABLE processes ADD COLUMN position INTEGER NOT NULL DEFAULT 0;
UPDATE processes SET position = 1000 * (
    SELECT COUNT(*) FROM processes AS earlier
    WHERE earlier.project_id = processes.project_id
      AND (earlier.name < processes.name
           OR (earlier.name = processes.name AND earlier.id < processes.id))
);
)sql";

constexpr std::string_view kProcessKind = R"sql(
ALTER TABLE processes ADD COLUMN kind TEXT NOT NULL DEFAULT 'managed';
)sql";

constexpr std::string_view kAgentTools = R"sql(
CREATE TABLE IF NOT EXISTS agent_tools (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    command TEXT NOT NULL,
    default_args TEXT NOT NULL DEFAULT '',
    icon TEXT NOT NULL DEFAULT '',
    position INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

constexpr std::string_view kProcessAgentToolId = R"sql(
ALTER TABLE processes ADD COLUMN agent_tool_id INTEGER DEFAULT NULL;
)sql";

constexpr std::string_view kEnvPipeline = R"sql(
CREATE TABLE IF NOT EXISTS project_pipeline_steps (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL,
    position INTEGER NOT NULL DEFAULT 0,
    step_type TEXT NOT NULL,
    config TEXT,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE,
    UNIQUE(project_id, position)
);
CREATE INDEX IF NOT EXISTS idx_pipeline_steps_project ON project_pipeline_steps(project_id);
)sql";

constexpr std::string_view kDropEnvLoader = R"sql(
ALTER TABLE projects DROP COLUMN env_loader;
)sql";

// The UNIQUE(project_id, position) index already serves lookups by project.
constexpr std::string_view kDropRedundantPipelineIndex = R"sql(
DROP INDEX IF EXISTS idx_pipeline_steps_project;
)sql";

constexpr std::string_view kProcessSkipStopConfirm = R"sql(
ALTER TABLE processes ADD COLUMN skip_stop_confirm INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kKeybindingOverrides = R"sql(
CREATE TABLE IF NOT EXISTS keybinding_overrides (
    command_id TEXT PRIMARY KEY,
    key_combo TEXT NOT NULL DEFAULT '',
    is_disabled INTEGER NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_keybinding_overrides_key_combo ON keybinding_overrides(key_combo);
)sql";

constexpr std::string_view kProcessKindCommand = R"sql(
UPDATE processes SET kind = 'command' WHERE kind = 'managed';
)sql";

constexpr std::string_view kAgentToolType = R"sql(
ALTER TABLE agent_tools ADD COLUMN tool_type TEXT NOT NULL DEFAULT 'generic';
)sql";

constexpr std::string_view kChatSessions = R"sql(
CREATE TABLE IF NOT EXISTS chat_sessions (
    id TEXT PRIMARY KEY,
    project_id INTEGER NOT NULL,
    process_id TEXT NOT NULL UNIQUE,
    title TEXT,
    current_provider TEXT NOT NULL DEFAULT 'claude',
    current_model TEXT,
    cwd TEXT NOT NULL,
    provider_sessions_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_chat_sessions_project_id ON chat_sessions(project_id);
)sql";

constexpr std::string_view kChatTurns = R"sql(
CREATE TABLE IF NOT EXISTS chat_turns (
    id TEXT PRIMARY KEY,
    chat_session_id TEXT NOT NULL,
    turn_index INTEGER NOT NULL,
    provider TEXT NOT NULL,
    model TEXT,
    user_prompt TEXT NOT NULL,
    assistant_text TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL,
    started_at TEXT NOT NULL DEFAULT (datetime('now')),
    completed_at TEXT,
    FOREIGN KEY (chat_session_id) REFERENCES chat_sessions(id) ON DELETE CASCADE,
    UNIQUE (chat_session_id, turn_index)
);
CREATE INDEX IF NOT EXISTS idx_chat_turns_session_turn ON chat_turns(chat_session_id, turn_index);
)sql";

constexpr std::string_view kChatEvents = R"sql(
CREATE TABLE IF NOT EXISTS chat_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    chat_turn_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    event_type TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (chat_turn_id) REFERENCES chat_turns(id) ON DELETE CASCADE,
    UNIQUE (chat_turn_id, seq)
);
CREATE INDEX IF NOT EXISTS idx_chat_events_turn_seq ON chat_events(chat_turn_id, seq);
)sql";

// A user row already named 'Amp' keeps its name; the old row then stays 'AMP'
// instead of failing the migration on the unique name.
constexpr std::string_view kRenameAmp = R"sql(
UPDATE agent_tools SET name = 'Amp'
WHERE name = 'AMP' AND NOT EXISTS (SELECT 1 FROM agent_tools WHERE name = 'Amp');
)sql";

constexpr std::string_view kRenameShellToTerminal = R"sql(
UPDATE processes SET kind = 'terminal' WHERE kind = 'shell';
)sql";

constexpr std::string_view kProcessDisplayName = R"sql(
ALTER TABLE processes ADD COLUMN display_name TEXT;
)sql";

constexpr std::string_view kAgentToolsEnabledAndNewSeeds = R"sql(
ALTER TABLE agent_tools ADD COLUMN enabled INTEGER NOT NULL DEFAULT 1;
INSERT OR IGNORE INTO agent_tools (name, command, default_args, icon, position, enabled)
SELECT 'Gemini', 'gemini', '', 'gemini', COALESCE((SELECT MAX(position) FROM agent_tools) + 1, 0), 1;
INSERT OR IGNORE INTO agent_tools (name, command, default_args, icon, position, enabled)
SELECT 'OpenCode', 'opencode', '', 'opencode', COALESCE((SELECT MAX(position) FROM agent_tools) + 1, 0), 1;
)sql";

constexpr std::string_view kSummarizerHeadlessConfig = R"sql(
ALTER TABLE agent_tools ADD COLUMN headless_cmd TEXT;
ALTER TABLE agent_tools ADD COLUMN prompt_mode TEXT NOT NULL DEFAULT 'stdin';
UPDATE agent_tools SET tool_type = 'gemini' WHERE tool_type = 'generic' AND command = 'gemini';
)sql";

constexpr std::string_view kProjectSectionOrder = R"sql(
ALTER TABLE projects ADD COLUMN section_order TEXT;
)sql";

bool projects_have(Connection& c, std::string_view column) {
  return column_exists(c, "projects", column);
}
bool processes_have(Connection& c, std::string_view column) {
  return column_exists(c, "processes", column);
}
bool agent_tools_have(Connection& c, std::string_view column) {
  return column_exists(c, "agent_tools", column);
}

constexpr std::array<MigrationEntry, 73> kEntries{{
    {1, "initial_schema", kInitialSchema},
    {2, "spawned_processes", kSpawnedProcesses},
    {3, "processes", kProcesses, [](Connection& c) { return projects_have(c, "yml_hash"); }},
    {4, "project_display_name", kProjectDisplayName,
     [](Connection& c) { return projects_have(c, "display_name"); }},
    {5, "editor_settings", kEditorSettings,
     [](Connection& c) { return projects_have(c, "editor"); }},
    {6, "security_trust", kSecurityTrust,
     [](Connection& c) { return processes_have(c, "trusted"); }},
    {7, "notification_settings", kNotificationSettings,
     [](Connection& c) {
       return projects_have(c, "notifications_enabled") &&
              processes_have(c, "notifications_enabled");
     }},
    {8, "app_notifications", kAppNotifications,
     [](Connection& c) { return projects_have(c, "app_notifications_enabled"); }},
    {9, "remove_project_trust", kRemoveProjectTrust,
     [](Connection& c) {
       return !projects_have(c, "trusted") && !projects_have(c, "needs_review") &&
              !processes_have(c, "command_hash") && !processes_have(c, "danger_ack");
     }},
    {10, "project_position", kProjectPosition,
     [](Connection& c) { return projects_have(c, "position"); }},
    {11, "project_collapsed", kProjectCollapsed,
     [](Connection& c) { return projects_have(c, "collapsed"); }},
    {12, "mcp_sessions", kMcpSessions,
     [](Connection& c) { return table_exists(c, "mcp_sessions"); }},
    {13, "rename_enabled_to_auto_start", kRenameEnabledToAutoStart,
     [](Connection& c) { return projects_have(c, "auto_start"); }},
    {14, "editors_terminals_tables", kEditorsTerminalsTables,
     [](Connection& c) { return table_exists(c, "editors"); }},
    {15, "project_icon_swatch", kProjectIconSwatch,
     [](Connection& c) { return projects_have(c, "icon_color"); }},
    {16, "server_notifications", kServerNotifications,
     [](Connection& c) { return table_exists(c, "server_notifications"); }},
    {18, "add_terminal_editors", kAddTerminalEditors,
     [](Connection& c) { return column_exists(c, "editors", "needs_terminal"); }},
    {19, "project_env_loader", kProjectEnvLoader,
     [](Connection& c) { return projects_have(c, "env_loader"); }},
    {20, "process_position", kProcessPosition,
     [](Connection& c) { return processes_have(c, "position"); }},
    {21, "process_kind", kProcessKind, [](Connection& c) { return processes_have(c, "kind"); }},
    {22, "agent_tools", kAgentTools, [](Connection& c) { return table_exists(c, "agent_tools"); }},
    {23, "process_agent_tool_id", kProcessAgentToolId,
     [](Connection& c) { return processes_have(c, "agent_tool_id"); }},
    {24, "env_pipeline", kEnvPipeline,
     [](Connection& c) { return table_exists(c, "project_pipeline_steps"); }},
    {25, "drop_env_loader", kDropEnvLoader,
     [](Connection& c) { return !projects_have(c, "env_loader"); }},
    {26, "drop_redundant_pipeline_index", kDropRedundantPipelineIndex,
     [](Connection& c) { return !index_exists(c, "idx_pipeline_steps_project"); }},
    {27, "process_skip_stop_confirm", kProcessSkipStopConfirm,
     [](Connection& c) { return processes_have(c, "skip_stop_confirm"); }},
    {28, "keybinding_overrides", kKeybindingOverrides,
     [](Connection& c) { return table_exists(c, "keybinding_overrides"); }},
    {29, "process_kind_command", kProcessKindCommand},
    {30, "agent_tool_type", kAgentToolType,
     [](Connection& c) { return agent_tools_have(c, "tool_type"); }},
    {31, "chat_sessions", kChatSessions,
     [](Connection& c) { return table_exists(c, "chat_sessions"); }},
    {32, "chat_turns", kChatTurns, [](Connection& c) { return table_exists(c, "chat_turns"); }},
    {33, "chat_events", kChatEvents, [](Connection& c) { return table_exists(c, "chat_events"); }},
    {34, "rename_amp", kRenameAmp},
    {35, "rename_shell_to_terminal", kRenameShellToTerminal},
    {36, "process_display_name", kProcessDisplayName,
     [](Connection& c) { return processes_have(c, "display_name"); }},
    {37, "agent_tools_enabled_and_new_seeds", kAgentToolsEnabledAndNewSeeds,
     [](Connection& c) { return agent_tools_have(c, "enabled"); }},
    {38, "summarizer_headless_config", kSummarizerHeadlessConfig,
     [](Connection& c) {
       return agent_tools_have(c, "headless_cmd") && agent_tools_have(c, "prompt_mode");
     }},
    {39, "project_section_order", kProjectSectionOrder,
     [](Connection& c) { return projects_have(c, "section_order"); }},
    {40, "process_name_uniqueness_by_kind", kProcessNameUniquenessByKind,
     [](Connection& c) { return index_exists(c, "idx_processes_project_name_command_unique"); },
     true},
    {41, "agent_tool_type_mode", kAgentToolTypeMode,
     [](Connection& c) { return agent_tools_have(c, "tool_type_mode"); }},
    {42, "spawned_process_owner", kSpawnedProcessOwner,
     [](Connection& c) { return column_exists(c, "spawned_processes", "owner_pid"); }},
    {43, "command_trust_history", kCommandTrustHistory,
     [](Connection& c) { return table_exists(c, "command_trust_history"); }},
    {44, "command_trust_history_variants", kCommandTrustHistoryVariants,
     [](Connection& c) { return column_exists(c, "command_trust_history", "command"); }, true},
    {45, "process_osc_title_updates_enabled", kProcessOscTitleUpdatesEnabled,
     [](Connection& c) { return processes_have(c, "osc_title_updates_enabled"); }},
    {46, "project_auto_trust_changes", kProjectAutoTrustChanges,
     [](Connection& c) { return projects_have(c, "auto_trust_changes"); }},
    {47, "project_collapsed_section_kinds", kProjectCollapsedSectionKinds,
     [](Connection& c) { return projects_have(c, "collapsed_section_kinds"); }},
    {48, "project_channel_notifications", kProjectChannelNotifications,
     [](Connection& c) { return projects_have(c, "channel_notifications_enabled"); }},
    {49, "process_last_session_id", kProcessLastSessionId,
     [](Connection& c) { return processes_have(c, "last_session_id"); }},
    {50, "process_notifications_muted", kProcessNotificationsMuted,
     [](Connection& c) { return processes_have(c, "notifications_muted"); }},
    {51, "notification_levels", kNotificationLevels,
     [](Connection& c) {
       return processes_have(c, "notification_level") && projects_have(c, "notification_level");
     }},
    {52, "process_parent_id", kProcessParentId,
     [](Connection& c) { return processes_have(c, "parent_process_id"); }},
    {53, "command_trust_history_auto_behaviors", kCommandTrustHistoryAutoBehaviors,
     [](Connection& c) { return column_exists(c, "command_trust_history", "auto_start"); }, true},
    {54, "process_lesser_used", kProcessLesserUsed,
     [](Connection& c) { return processes_have(c, "lesser_used"); }},
    {55, "linked_checkouts", kLinkedCheckouts,
     [](Connection& c) {
       return projects_have(c, "primary_project_id") && projects_have(c, "checkout_kind");
     }},
    {56, "linked_checkout_index_repair", kLinkedCheckoutIndexRepair,
     [](Connection& c) { return index_exists(c, "idx_projects_primary_project_id"); }},
    {57, "prompt_templates", kPromptTemplates},
    {58, "reserved_post_rebase_collision", kReservedPostRebaseCollision},
    {59, "prompt_templates_repair", kPromptTemplates,
     [](Connection& c) { return table_exists(c, "prompt_templates"); }},
    {60, "copilot_kimi_agent_tools", kCopilotKimiAgentTools},
    {61, "project_canonical_path", kProjectCanonicalPath,
     [](Connection& c) { return projects_have(c, "canonical_path"); }},
    {62, "routines", kRoutines,
     [](Connection& c) {
       return table_exists(c, "routine_runs") && table_exists(c, "routine_steps");
     }},
    {63, "linked_checkout_icon_overrides", kLinkedCheckoutIconOverrides,
     [](Connection& c) { return projects_have(c, "icon_color_override_enabled"); }},
    {64, "project_metadata", kProjectMetadata,
     [](Connection& c) { return projects_have(c, "project_metadata_json"); }},
    {65, "routine_effects", kRoutineEffects,
     [](Connection& c) { return table_exists(c, "routine_effects"); }},
    {66, "routine_trust_history", kRoutineTrustHistory,
     [](Connection& c) { return table_exists(c, "routine_trust_history"); }},
    {67, "routine_run_snapshots", kRoutineRunSnapshots,
     [](Connection& c) { return column_exists(c, "routine_runs", "routine_snapshot_json"); }},
    {68, "routine_trust_manifest_hash", kRoutineTrustManifestHash,
     [](Connection& c) { return column_exists(c, "routine_trust_history", "manifest_sha256"); }},
    {69, "project_icon_color_override_enabled_repair", kProjectIconColorOverrideEnabledRepair,
     [](Connection& c) { return projects_have(c, "icon_color_override_enabled"); }},
    {70, "project_icon_color_override_repair", kProjectIconColorOverrideRepair,
     [](Connection& c) { return projects_have(c, "icon_color_override"); }},
    {71, "project_icon_initials_override_enabled_repair", kProjectIconInitialsOverrideEnabledRepair,
     [](Connection& c) { return projects_have(c, "icon_initials_override_enabled"); }},
    {72, "project_icon_initials_override_repair", kProjectIconInitialsOverrideRepair,
     [](Connection& c) { return projects_have(c, "icon_initials_override"); }},
    {73, "project_metadata_repair", kProjectMetadata,
     [](Connection& c) { return projects_have(c, "project_metadata_json"); }},
    {74, "normalize_windows_verbatim_project_paths", kNormalizeWindowsVerbatimProjectPaths},
}};

}  // namespace

std::span<const MigrationEntry> migrations_001_to_074() { return kEntries; }

}  // namespace plax
