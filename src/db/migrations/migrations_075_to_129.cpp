// Main database migrations 75 to 129: universal agents, agent tool
// installations, workspaces, routine recovery, deletion intents, keybinding
// revisions, cloud sync and the MCP input records. The larger batches live in
// the sibling migrations_075_to_129_*.cpp files.

#include "db/migrations/migration_entry.hpp"
#include "db/migrations/migrations_075_to_129_sql.hpp"
#include "db/schema_checks.hpp"

namespace plax {

namespace {

using Connection = sqlite::Connection;

constexpr std::string_view kDefaultPromptTemplates =
    "INSERT OR IGNORE INTO prompt_templates (project_id, name, description, body)\n"
    "SELECT NULL, column1, column2, column3 FROM (" PLAX_BUILTIN_TEMPLATE_VALUES ");\n";

constexpr std::string_view kRoutineEffectsPermissionSlugsRepair = R"sql(
ALTER TABLE routine_effects RENAME COLUMN capabilities_json TO permission_slugs_json;
)sql";

constexpr std::string_view kProjectExecutionProfile = R"sql(
ALTER TABLE projects ADD COLUMN execution_profile_id TEXT;
ALTER TABLE projects ADD COLUMN execution_profile_source TEXT NOT NULL DEFAULT 'inherit'
    CHECK (execution_profile_source IN ('inherit', 'auto', 'manual'));
)sql";

constexpr std::string_view kAgentToolInstallations = R"sql(
CREATE TABLE IF NOT EXISTS agent_tool_installations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    agent_tool_id INTEGER NOT NULL,
    env_key TEXT NOT NULL,
    command TEXT NOT NULL,
    default_args TEXT NOT NULL DEFAULT '',
    enabled INTEGER NOT NULL DEFAULT 1,
    detected_version TEXT,
    config_path TEXT,
    health_status TEXT NOT NULL DEFAULT 'unknown',
    health_message TEXT,
    last_checked_at TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (agent_tool_id) REFERENCES agent_tools(id) ON DELETE CASCADE,
    UNIQUE (agent_tool_id, env_key)
);
CREATE INDEX IF NOT EXISTS idx_agent_tool_installations_agent_tool_id
    ON agent_tool_installations(agent_tool_id);
CREATE INDEX IF NOT EXISTS idx_agent_tool_installations_env_key_enabled
    ON agent_tool_installations(env_key, enabled);
INSERT OR IGNORE INTO agent_tool_installations (agent_tool_id, env_key, command, default_args, enabled)
SELECT id, plax_default_agent_tool_installation_env_key(), command, default_args, enabled
FROM agent_tools;
)sql";

constexpr std::string_view kProcessAgentToolInstallationId = R"sql(
ALTER TABLE processes ADD COLUMN agent_tool_installation_id INTEGER DEFAULT NULL
    REFERENCES agent_tool_installations(id) ON DELETE SET NULL;
)sql";

constexpr std::string_view kProcessFavorite = R"sql(
ALTER TABLE processes ADD COLUMN favorite INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kProjectEnvironmentRoots = R"sql(
CREATE TABLE IF NOT EXISTS project_environment_roots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL,
    env_key TEXT NOT NULL,
    root_kind TEXT NOT NULL DEFAULT 'wsl_absolute',
    target_root TEXT NOT NULL,
    host_visible_root TEXT,
    source TEXT NOT NULL DEFAULT 'explicit',
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE,
    UNIQUE(project_id, env_key)
);
CREATE INDEX IF NOT EXISTS idx_project_environment_roots_project
    ON project_environment_roots(project_id);
)sql";

// The workspace table with its default row, shared by 86 and its repair 87.
#define WORKSPACES_TABLE                                         \
  "\n"                                                           \
  "CREATE TABLE IF NOT EXISTS workspaces (\n"                    \
  "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"                  \
  "    uuid TEXT NOT NULL UNIQUE,\n"                             \
  "    name TEXT NOT NULL,\n"                                    \
  "    icon TEXT NOT NULL DEFAULT 'DW',\n"                       \
  "    color TEXT NOT NULL DEFAULT 'slate',\n"                   \
  "    position INTEGER NOT NULL DEFAULT 0,\n"                   \
  "    created_at TEXT NOT NULL DEFAULT (datetime('now')),\n"    \
  "    updated_at TEXT NOT NULL DEFAULT (datetime('now'))\n"     \
  ");\n"                                                         \
  "INSERT INTO workspaces (uuid, name, icon, color, position)\n" \
  "SELECT " PLAX_SQL_RANDOM_UUID_V4                              \
  ", 'Default Workspace', 'DW', 'slate', 0\n"                    \
  "WHERE NOT EXISTS (SELECT 1 FROM workspaces);\n"

// The setting is valid when it is the canonical decimal id of a workspace.
#define DEFAULT_WORKSPACE_SETTING_VALID                                                   \
  "EXISTS (SELECT 1 FROM settings s JOIN workspaces w ON w.id = CAST(s.value AS INTEGER)" \
  " WHERE s.key = 'default_workspace_id' AND CAST(CAST(s.value AS INTEGER) AS TEXT) = s.value)"

// The workspace indexes and triggers. The trigger texts carry the fragments
// that the version-87 guard looks for, so their wording must not drift.
#define WORKSPACES_INDEXES_AND_TRIGGERS                                                         \
  "\n"                                                                                          \
  "CREATE INDEX IF NOT EXISTS idx_workspaces_position ON workspaces(position, id);\n"           \
  "CREATE INDEX IF NOT EXISTS idx_projects_workspace_position ON projects(workspace_id, "       \
  "position, id);\n"                                                                            \
  "\n"                                                                                          \
  "CREATE TRIGGER IF NOT EXISTS trg_projects_workspace_default_after_insert\n"                  \
  "AFTER INSERT ON projects\n"                                                                  \
  "FOR EACH ROW WHEN NEW.workspace_id = 0\n"                                                    \
  "BEGIN\n"                                                                                     \
  "    UPDATE projects SET workspace_id = COALESCE(\n"                                          \
  "        (SELECT w.id FROM settings s JOIN workspaces w ON w.id = CAST(s.value AS INTEGER)\n" \
  "         WHERE s.key = 'default_workspace_id' AND CAST(CAST(s.value AS INTEGER) AS TEXT) = " \
  "s.value),\n"                                                                                 \
  "        (SELECT id FROM workspaces ORDER BY position, id LIMIT 1))\n"                        \
  "    WHERE id = NEW.id;\n"                                                                    \
  "END;\n"                                                                                      \
  "\n"                                                                                          \
  "CREATE TRIGGER IF NOT EXISTS trg_projects_workspace_validate_insert\n"                       \
  "BEFORE INSERT ON projects\n"                                                                 \
  "FOR EACH ROW WHEN NEW.workspace_id != 0\n"                                                   \
  "    AND NOT EXISTS (SELECT 1 FROM workspaces WHERE id = NEW.workspace_id)\n"                 \
  "BEGIN\n"                                                                                     \
  "    SELECT RAISE(ABORT, 'invalid project workspace_id');\n"                                  \
  "END;\n"                                                                                      \
  "\n"                                                                                          \
  "CREATE TRIGGER IF NOT EXISTS trg_projects_workspace_validate_update\n"                       \
  "BEFORE UPDATE OF workspace_id ON projects\n"                                                 \
  "FOR EACH ROW WHEN NEW.workspace_id IS NOT NULL AND (NEW.workspace_id = 0\n"                  \
  "    OR NOT EXISTS (SELECT 1 FROM workspaces WHERE id = NEW.workspace_id))\n"                 \
  "BEGIN\n"                                                                                     \
  "    SELECT RAISE(ABORT, 'invalid project workspace_id');\n"                                  \
  "END;\n"                                                                                      \
  "\n"                                                                                          \
  "CREATE TRIGGER IF NOT EXISTS trg_workspaces_restrict_project_delete\n"                       \
  "BEFORE DELETE ON workspaces\n"                                                               \
  "FOR EACH ROW WHEN EXISTS (SELECT 1 FROM projects WHERE workspace_id = OLD.id)\n"             \
  "BEGIN\n"                                                                                     \
  "    SELECT RAISE(ABORT, 'cannot delete workspace with projects');\n"                         \
  "END;\n"

constexpr std::string_view kWorkspaces = WORKSPACES_TABLE R"sql(
ALTER TABLE projects ADD COLUMN workspace_id INTEGER NOT NULL DEFAULT 0;

INSERT INTO settings (key, value, updated_at)
SELECT 'default_workspace_id', CAST(id AS TEXT), datetime('now')
FROM workspaces
WHERE NOT )sql" DEFAULT_WORKSPACE_SETTING_VALID R"sql(
ORDER BY position, id LIMIT 1
ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at;

UPDATE projects SET workspace_id = )sql" PLAX_SQL_DEFAULT_WORKSPACE_ID R"sql(
WHERE workspace_id = 0;
)sql" WORKSPACES_INDEXES_AND_TRIGGERS;

// The setting's digits after at most one leading plus sign, when that is all it holds.
#define SETTING_DIGITS \
  "CASE WHEN substr(s.value, 1, 1) = '+' THEN substr(s.value, 2) ELSE s.value END"

constexpr std::string_view kWorkspacesInvariantsRepair = WORKSPACES_TABLE R"sql(
INSERT INTO settings (key, value, updated_at)
SELECT 'default_workspace_id', CAST(chosen AS TEXT), datetime('now')
FROM (SELECT COALESCE(
    (SELECT w.id FROM settings s JOIN workspaces w ON w.id = CAST()sql" SETTING_DIGITS
                                                                          R"sql( AS INTEGER)
     WHERE s.key = 'default_workspace_id' AND ()sql" SETTING_DIGITS R"sql() <> ''
       AND ()sql" SETTING_DIGITS R"sql() NOT GLOB '*[^0-9]*'),
    (SELECT id FROM workspaces ORDER BY position, id LIMIT 1)) AS chosen)
WHERE chosen IS NOT NULL AND NOT )sql" DEFAULT_WORKSPACE_SETTING_VALID R"sql(
ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at;

DROP TRIGGER IF EXISTS trg_projects_workspace_default_after_insert;
DROP TRIGGER IF EXISTS trg_projects_workspace_validate_insert;
DROP TRIGGER IF EXISTS trg_projects_workspace_validate_update;
DROP TRIGGER IF EXISTS trg_workspaces_restrict_project_delete;
DROP INDEX IF EXISTS idx_workspaces_position;
DROP INDEX IF EXISTS idx_projects_workspace_position;
)sql" WORKSPACES_INDEXES_AND_TRIGGERS R"sql(
UPDATE projects SET workspace_id = )sql" PLAX_SQL_DEFAULT_WORKSPACE_ID R"sql(
WHERE workspace_id = 0 OR NOT EXISTS (SELECT 1 FROM workspaces w WHERE w.id = projects.workspace_id);

DROP TABLE IF EXISTS temp.plax_migration_087_assertions;
CREATE TEMP TABLE plax_migration_087_assertions (ok INTEGER NOT NULL CHECK (ok != 0));
INSERT INTO temp.plax_migration_087_assertions (ok) SELECT EXISTS (SELECT 1 FROM workspaces);
INSERT INTO temp.plax_migration_087_assertions (ok) SELECT )sql" DEFAULT_WORKSPACE_SETTING_VALID
                                                                          R"sql(;
INSERT INTO temp.plax_migration_087_assertions (ok)
SELECT NOT EXISTS (SELECT 1 FROM projects p WHERE p.workspace_id = 0
                   OR NOT EXISTS (SELECT 1 FROM workspaces w WHERE w.id = p.workspace_id));
INSERT INTO temp.plax_migration_087_assertions (ok)
SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = column1)
FROM (VALUES ('idx_workspaces_position'), ('idx_projects_workspace_position'));
INSERT INTO temp.plax_migration_087_assertions (ok)
SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = t.column1
               AND instr(sql, t.column2) > 0 AND instr(sql, t.column3) > 0
               AND instr(sql, t.column4) > 0 AND instr(sql, t.column5) > 0)
FROM (VALUES
    ('trg_projects_workspace_default_after_insert', 'AFTER INSERT ON projects',
     'default_workspace_id', 'CAST(CAST(s.value AS INTEGER) AS TEXT) = s.value', 'WHERE id = NEW.id'),
    ('trg_projects_workspace_validate_insert', 'BEFORE INSERT ON projects',
     'NEW.workspace_id != 0', 'invalid project workspace_id', 'invalid project workspace_id'),
    ('trg_projects_workspace_validate_update', 'BEFORE UPDATE OF workspace_id ON projects',
     'NEW.workspace_id = 0', 'invalid project workspace_id', 'invalid project workspace_id'),
    ('trg_workspaces_restrict_project_delete', 'BEFORE DELETE ON workspaces',
     'workspace_id = OLD.id', 'cannot delete workspace with projects',
     'cannot delete workspace with projects')
) t;
DROP TABLE temp.plax_migration_087_assertions;
)sql";

#undef SETTING_DIGITS
#undef WORKSPACES_INDEXES_AND_TRIGGERS
#undef DEFAULT_WORKSPACE_SETTING_VALID
#undef WORKSPACES_TABLE

constexpr std::string_view kProcessClosures = R"sql(
CREATE TABLE IF NOT EXISTS process_closures (
    process_id INTEGER PRIMARY KEY REFERENCES processes(id) ON DELETE CASCADE,
    root_process_id INTEGER NOT NULL,
    descendant_policy TEXT NOT NULL CHECK ( descendant_policy IN ('close_descendants', 'keep_descendants') ),
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_process_closures_root ON process_closures(root_process_id);
)sql";

constexpr std::string_view kSpawnedProcessIdentity = R"sql(
ALTER TABLE spawned_processes ADD COLUMN process_id INTEGER REFERENCES processes(id) ON DELETE SET NULL;
CREATE INDEX IF NOT EXISTS idx_spawned_processes_process_id ON spawned_processes(process_id);
)sql";

constexpr std::string_view kProjectDeletionCleanupIntents = R"sql(
CREATE TABLE IF NOT EXISTS project_deletion_cleanup_intents (
    project_id INTEGER PRIMARY KEY CHECK (project_id > 0),
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS project_deletion_cleanup_processes (
    project_id INTEGER NOT NULL REFERENCES project_deletion_cleanup_intents(project_id) ON DELETE CASCADE,
    process_id INTEGER NOT NULL CHECK (process_id > 0),
    PRIMARY KEY (project_id, process_id)
);
CREATE TABLE IF NOT EXISTS project_deletion_cleanup_spawned_processes (
    project_id INTEGER NOT NULL REFERENCES project_deletion_cleanup_intents(project_id) ON DELETE CASCADE,
    spawned_process_id INTEGER NOT NULL CHECK (spawned_process_id > 0),
    PRIMARY KEY (project_id, spawned_process_id)
);
CREATE TABLE IF NOT EXISTS project_deletion_cleanup_actors (
    project_id INTEGER NOT NULL REFERENCES project_deletion_cleanup_intents(project_id) ON DELETE CASCADE,
    actor_id TEXT NOT NULL CHECK (actor_id <> ''),
    PRIMARY KEY (project_id, actor_id)
);
CREATE TABLE IF NOT EXISTS project_deletion_cleanup_actor_blockers (
    project_id INTEGER NOT NULL,
    actor_id TEXT NOT NULL CHECK (actor_id <> ''),
    blocking_process_id INTEGER NOT NULL CHECK (blocking_process_id > 0),
    PRIMARY KEY (project_id, actor_id, blocking_process_id),
    FOREIGN KEY (project_id, actor_id)
        REFERENCES project_deletion_cleanup_actors(project_id, actor_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS project_deletion_actor_cleanup_outbox (
    actor_id TEXT PRIMARY KEY CHECK (actor_id <> ''),
    generation INTEGER NOT NULL DEFAULT 1 CHECK (generation > 0),
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS project_deletion_actor_cleanup_blockers (
    actor_id TEXT NOT NULL REFERENCES project_deletion_actor_cleanup_outbox(actor_id) ON DELETE CASCADE
        CHECK (actor_id <> ''),
    blocking_process_id INTEGER NOT NULL CHECK (blocking_process_id > 0),
    PRIMARY KEY (actor_id, blocking_process_id)
);
)sql";

// Safe to run again over a partial earlier run: every statement is either
// IF NOT EXISTS or drop-and-create. The triggers carry the table's YAML rule
// for tables created before it had its CHECK.
constexpr std::string_view kOrdinaryProcessDeletionIntents = R"sql(
CREATE TABLE IF NOT EXISTS ordinary_process_deletion_intents (
    process_id INTEGER PRIMARY KEY CHECK (process_id > 0),
    project_id INTEGER NOT NULL CHECK (project_id > 0),
    project_path TEXT NOT NULL,
    process_name TEXT NOT NULL CHECK (process_name <> ''),
    process_kind TEXT NOT NULL CHECK (process_kind <> ''),
    in_yml INTEGER NOT NULL CHECK (in_yml IN (0, 1)),
    remove_from_yml INTEGER NOT NULL DEFAULT 0 CHECK (remove_from_yml IN (0, 1)),
    yml_removed INTEGER NOT NULL DEFAULT 0 CHECK (yml_removed IN (0, 1)),
    runtime_cleanup_completed INTEGER NOT NULL DEFAULT 0 CHECK (runtime_cleanup_completed IN (0, 1)),
    actor_cleanup_completed INTEGER NOT NULL DEFAULT 0 CHECK (actor_cleanup_completed IN (0, 1)),
    process_row_deleted INTEGER NOT NULL DEFAULT 0 CHECK (process_row_deleted IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    CHECK (remove_from_yml = 1 OR yml_removed = 1)
);
CREATE INDEX IF NOT EXISTS idx_ordinary_process_deletion_intents_project
    ON ordinary_process_deletion_intents(project_id);
CREATE TABLE IF NOT EXISTS ordinary_process_deletion_spawned_processes (
    process_id INTEGER NOT NULL REFERENCES ordinary_process_deletion_intents(process_id) ON DELETE CASCADE,
    spawned_process_id INTEGER NOT NULL CHECK (spawned_process_id > 0),
    PRIMARY KEY (process_id, spawned_process_id)
);
CREATE TABLE IF NOT EXISTS ordinary_process_deletion_actors (
    process_id INTEGER NOT NULL REFERENCES ordinary_process_deletion_intents(process_id) ON DELETE CASCADE,
    actor_id TEXT NOT NULL CHECK (actor_id <> ''),
    PRIMARY KEY (process_id, actor_id)
);
CREATE TABLE IF NOT EXISTS ordinary_process_deletion_actor_blockers (
    process_id INTEGER NOT NULL,
    actor_id TEXT NOT NULL CHECK (actor_id <> ''),
    blocking_process_id INTEGER NOT NULL CHECK (blocking_process_id > 0),
    PRIMARY KEY (process_id, actor_id, blocking_process_id),
    FOREIGN KEY (process_id, actor_id)
        REFERENCES ordinary_process_deletion_actors(process_id, actor_id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_ordinary_process_deletion_actor_blockers_process
    ON ordinary_process_deletion_actor_blockers(blocking_process_id);

DROP TRIGGER IF EXISTS trg_ordinary_process_deletion_intents_validate_insert;
CREATE TRIGGER trg_ordinary_process_deletion_intents_validate_insert
BEFORE INSERT ON ordinary_process_deletion_intents
FOR EACH ROW WHEN NEW.remove_from_yml NOT IN (0, 1) OR NEW.yml_removed NOT IN (0, 1)
    OR (NEW.remove_from_yml = 0 AND NEW.yml_removed = 0)
BEGIN
    SELECT RAISE(ABORT, 'ordinary process deletion requires pending or completed YAML cleanup');
END;

DROP TRIGGER IF EXISTS trg_ordinary_process_deletion_intents_validate_yml_update;
CREATE TRIGGER trg_ordinary_process_deletion_intents_validate_yml_update
BEFORE UPDATE OF remove_from_yml, yml_removed ON ordinary_process_deletion_intents
FOR EACH ROW WHEN NEW.remove_from_yml NOT IN (0, 1) OR NEW.yml_removed NOT IN (0, 1)
    OR (NEW.remove_from_yml = 0 AND NEW.yml_removed = 0)
BEGIN
    SELECT RAISE(ABORT, 'ordinary process deletion requires pending or completed YAML cleanup');
END;
)sql";

// Promotes generic rows of a built-in tool's command to its type, then seeds
// the tool unless a row with that command exists.
#define SEED_AGENT_TOOL(name, command, type)                                                    \
  "UPDATE agent_tools SET tool_type = '" type "', icon = CASE WHEN icon = '' THEN '" type       \
  "' ELSE icon END\nWHERE tool_type = 'generic' AND command = '" command                        \
  "';\n"                                                                                        \
  "INSERT OR IGNORE INTO agent_tools (name, command, default_args, icon, position, tool_type, " \
  "enabled)\nSELECT '" name "', '" command "', '', '" type                                      \
  "',\n"                                                                                        \
  "       COALESCE((SELECT MAX(position) FROM agent_tools) + 1, 0), '" type                     \
  "', 1\n"                                                                                      \
  "WHERE NOT EXISTS (SELECT 1 FROM agent_tools WHERE command = '" command "');\n"

constexpr std::string_view kAntigravityAgentTool =
    SEED_AGENT_TOOL("Antigravity", "agy", "antigravity");

constexpr std::string_view kKeybindingRevisions = R"sql(
CREATE TABLE IF NOT EXISTS keybinding_state (
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
    revision INTEGER NOT NULL DEFAULT 0 CHECK (revision >= 0)
);
INSERT OR IGNORE INTO keybinding_state (singleton, revision) VALUES (1, 0);
CREATE TABLE IF NOT EXISTS keybinding_override_order (
    command_id TEXT PRIMARY KEY REFERENCES keybinding_overrides(command_id) ON DELETE CASCADE,
    updated_sequence INTEGER NOT NULL CHECK (updated_sequence >= 0)
);
)sql";

constexpr std::string_view kMuseAgentTool = SEED_AGENT_TOOL("Muse", "muse", "muse");

#undef SEED_AGENT_TOOL

constexpr std::string_view kSpawnedProcessRecoveryIdentity = R"sql(
ALTER TABLE spawned_processes ADD COLUMN recovery_identity TEXT;
)sql";

constexpr std::string_view kCodexSummarizerModel = R"sql(
UPDATE settings SET value = 'gpt-5.6-luna', updated_at = datetime('now')
WHERE key = 'summarizer_model'
  AND trim(value, ' ' || char(9) || char(10) || char(11) || char(12) || char(13)) = 'gpt-5-codex';
)sql";

constexpr std::string_view kAgentResumeOnLaunch = R"sql(
ALTER TABLE processes ADD COLUMN resume_on_launch INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kProcessMcpInputPolicies = R"sql(
CREATE TABLE IF NOT EXISTS process_mcp_input_policies (
    process_id INTEGER PRIMARY KEY REFERENCES processes(id) ON DELETE CASCADE,
    policy TEXT NOT NULL CHECK ( policy IN ('allow_all', 'same_project_or_parent', 'self_or_parent', 'deny_mcp') ),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

constexpr std::string_view kMcpInputAudit = R"sql(
CREATE TABLE IF NOT EXISTS mcp_input_audit (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    target_process_id INTEGER NOT NULL REFERENCES processes(id) ON DELETE CASCADE,
    project_id INTEGER NOT NULL,
    surface TEXT NOT NULL DEFAULT 'mcp' CHECK (surface IN ('mcp', 'http', 'routine', 'app', 'timer')),
    actor_id TEXT NOT NULL,
    actor_process_id INTEGER,
    delivery_id INTEGER,
    input_kind TEXT NOT NULL CHECK (input_kind IN ('message', 'interaction', 'raw')),
    submit INTEGER NOT NULL CHECK (submit IN (0, 1)),
    payload_prefix BLOB NOT NULL CHECK (length(payload_prefix) <= 4096),
    payload_length INTEGER NOT NULL CHECK (payload_length >= length(payload_prefix)),
    status TEXT NOT NULL CHECK ( status IN ('attempted', 'delivered', 'undelivered', 'uncertain', 'rejected') ),
    bytes_delivered_at_least INTEGER NOT NULL DEFAULT 0,
    reason TEXT,
    created_at_epoch_ms INTEGER NOT NULL,
    settled_at_epoch_ms INTEGER
);
CREATE INDEX IF NOT EXISTS idx_mcp_input_audit_target_id ON mcp_input_audit(target_process_id, id DESC);
CREATE INDEX IF NOT EXISTS idx_mcp_input_audit_created ON mcp_input_audit(created_at_epoch_ms);
)sql";

// Existing installations keep the focus shortcuts they were used to; fresh
// ones (base version 0) and platforms without a legacy modifier get nothing.
constexpr std::string_view kLegacyFocusShortcuts = R"sql(
DROP TABLE IF EXISTS temp.legacy_focus_shortcuts;
CREATE TEMP TABLE legacy_focus_shortcuts (
    command_id TEXT PRIMARY KEY,
    key_combo TEXT NOT NULL
);
INSERT INTO temp.legacy_focus_shortcuts (command_id, key_combo)
SELECT c.command_id, c.key_combo
FROM (SELECT 'focus.sidebar' AS command_id, plax_legacy_focus_modifier() || '+' || 'ArrowLeft' AS key_combo
      UNION ALL
      SELECT 'focus.terminal', plax_legacy_focus_modifier() || '+' || 'ArrowRight') c
WHERE plax_migration_base_version() > 0
  AND c.key_combo IS NOT NULL
  AND NOT EXISTS (SELECT 1 FROM keybinding_overrides o WHERE o.command_id = c.command_id)
  AND NOT EXISTS (SELECT 1 FROM keybinding_overrides o WHERE o.is_disabled = 0 AND o.key_combo = c.key_combo);

INSERT OR IGNORE INTO keybinding_state (singleton, revision) VALUES (1, 0);
UPDATE keybinding_state SET revision = revision + 1
WHERE singleton = 1 AND EXISTS (SELECT 1 FROM temp.legacy_focus_shortcuts);
INSERT INTO keybinding_overrides (command_id, key_combo, is_disabled, updated_at)
SELECT command_id, key_combo, 0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
FROM temp.legacy_focus_shortcuts;
INSERT INTO keybinding_override_order (command_id, updated_sequence)
SELECT command_id, (SELECT revision FROM keybinding_state WHERE singleton = 1)
FROM temp.legacy_focus_shortcuts;
DROP TABLE temp.legacy_focus_shortcuts;
)sql";

bool workspace_invariants_hold(Connection& c) {
  return table_exists(c, "workspaces") && column_exists(c, "projects", "workspace_id") &&
         index_exists(c, "idx_workspaces_position") &&
         index_exists(c, "idx_projects_workspace_position") &&
         trigger_sql_contains(
             c, "trg_projects_workspace_default_after_insert",
             {"AFTER INSERT ON projects", "default_workspace_id",
              "CAST(CAST(s.value AS INTEGER) AS TEXT) = s.value", "WHERE id = NEW.id"}) &&
         trigger_sql_contains(c, "trg_projects_workspace_validate_insert",
                              {"BEFORE INSERT ON projects", "NEW.workspace_id != 0",
                               "invalid project workspace_id"}) &&
         trigger_sql_contains(c, "trg_projects_workspace_validate_update",
                              {"BEFORE UPDATE OF workspace_id ON projects", "NEW.workspace_id = 0",
                               "invalid project workspace_id"}) &&
         trigger_sql_contains(c, "trg_workspaces_restrict_project_delete",
                              {"BEFORE DELETE ON workspaces", "workspace_id = OLD.id",
                               "cannot delete workspace with projects"}) &&
         default_workspace_setting_valid(c) && projects_reference_existing_workspaces(c);
}

bool project_deletion_cleanup_complete(Connection& c) {
  for (std::string_view table :
       {"project_deletion_cleanup_intents", "project_deletion_cleanup_processes",
        "project_deletion_cleanup_spawned_processes", "project_deletion_cleanup_actors",
        "project_deletion_cleanup_actor_blockers", "project_deletion_actor_cleanup_outbox",
        "project_deletion_actor_cleanup_blockers"}) {
    if (!table_exists(c, table)) return false;
  }
  return column_exists(c, "project_deletion_actor_cleanup_outbox", "generation");
}

bool project_sync_columns_present(Connection& c) {
  for (std::string_view column :
       {"library_authority_id", "project_link_uuid", "project_registration_id",
        "project_recipient_id", "ack_cursor"}) {
    if (!column_exists(c, "cloud_sync_scopes", column)) return false;
  }
  return index_exists(c, "idx_cloud_sync_scopes_project_link");
}

std::span<const MigrationEntry> entries() {
  using namespace migration_sql;
  static const MigrationEntry kEntries[] = {
      {75, "universal_agents_core", universal_agents_core(),
       [](Connection& c) { return table_exists(c, "universal_threads"); }},
      {76, "universal_agents_tools_permissions", universal_agents_tools_permissions(),
       [](Connection& c) { return table_exists(c, "universal_tool_calls"); }},
      {77, "universal_permission_policy_ledger", universal_permission_policy_ledger(),
       [](Connection& c) { return table_exists(c, "universal_permission_requests"); }},
      {78, "universal_turn_attachments",
       "ALTER TABLE universal_turns ADD COLUMN attachments_json TEXT NOT NULL DEFAULT '[]';",
       [](Connection& c) { return column_exists(c, "universal_turns", "attachments_json"); }},
      {79, "default_prompt_templates", kDefaultPromptTemplates},
      {80, "routine_effects_permission_slugs_repair", kRoutineEffectsPermissionSlugsRepair,
       [](Connection& c) { return column_exists(c, "routine_effects", "permission_slugs_json"); }},
      {81, "project_execution_profile", kProjectExecutionProfile,
       [](Connection& c) {
         return column_exists(c, "projects", "execution_profile_id") &&
                column_exists(c, "projects", "execution_profile_source");
       }},
      {82, "agent_tool_installations", kAgentToolInstallations,
       [](Connection& c) { return table_exists(c, "agent_tool_installations"); }},
      {83, "process_agent_tool_installation_id", kProcessAgentToolInstallationId,
       [](Connection& c) { return column_exists(c, "processes", "agent_tool_installation_id"); }},
      {84, "process_favorite", kProcessFavorite,
       [](Connection& c) { return column_exists(c, "processes", "favorite"); }},
      {85, "project_environment_roots", kProjectEnvironmentRoots,
       [](Connection& c) { return table_exists(c, "project_environment_roots"); }},
      {86, "workspaces", kWorkspaces,
       [](Connection& c) { return column_exists(c, "projects", "workspace_id"); }},
      {87, "workspaces_invariants_repair", kWorkspacesInvariantsRepair, workspace_invariants_hold},
      {88, "routine_recovery_core", routine_recovery_core()},
      {89, "routine_history_policy", routine_history_policy()},
      {90, "process_closures", kProcessClosures},
      {91, "spawned_process_identity", kSpawnedProcessIdentity,
       [](Connection& c) { return column_exists(c, "spawned_processes", "process_id"); }},
      {92, "project_deletion_cleanup_intents", kProjectDeletionCleanupIntents,
       project_deletion_cleanup_complete},
      {93, "ordinary_process_deletion_intents", kOrdinaryProcessDeletionIntents,
       ordinary_deletion_schema_complete},
      {94, "antigravity_agent_tool", kAntigravityAgentTool},
      {95, "keybinding_revisions", kKeybindingRevisions},
      {96, "muse_agent_tool", kMuseAgentTool},
      {97, "spawned_process_recovery_identity", kSpawnedProcessRecoveryIdentity,
       [](Connection& c) { return column_exists(c, "spawned_processes", "recovery_identity"); }},
      {98, "codex_summarizer_model", kCodexSummarizerModel},
      {99, "agent_resume_on_launch", kAgentResumeOnLaunch,
       [](Connection& c) { return column_exists(c, "processes", "resume_on_launch"); }},
      {100, "cloud_sync", cloud_sync(),
       [](Connection& c) { return table_exists(c, "cloud_sync_scopes"); }},
      {101, "project_sync", project_sync(), project_sync_columns_present},
      {102, "cloud_sync_compact", cloud_sync_compact(),
       [](Connection& c) { return !table_exists(c, "prompt_template_sync_outbox_bindings"); }},
      {126, "process_mcp_input_policies", kProcessMcpInputPolicies,
       [](Connection& c) { return table_exists(c, "process_mcp_input_policies"); }},
      {127, "mcp_input_audit", kMcpInputAudit,
       [](Connection& c) { return table_exists(c, "mcp_input_audit"); }},
      {129, "legacy_focus_shortcuts", kLegacyFocusShortcuts},
  };
  return kEntries;
}

}  // namespace

std::span<const MigrationEntry> migrations_075_to_129() { return entries(); }

}  // namespace plax
