#pragma once

// SQL batches of main database migrations 40 to 74 (the table rebuilds, the
// routine history tables and the later data migrations). Only the migration
// table of entries 1 to 74 includes this file.

#include <string_view>

namespace plax::migrations_040_to_074 {

// Names become unique per project only among command processes. Rows keep
// their ids, and the AUTOINCREMENT high-water mark is carried over so that ids
// of deleted rows are never handed out again.
inline constexpr std::string_view kProcessNameUniquenessByKind = R"sql(
DROP TABLE IF EXISTS processes_new;
CREATE TABLE processes_new (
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
    trusted INTEGER NOT NULL DEFAULT 0,
    notifications_enabled INTEGER NOT NULL DEFAULT 1,
    position INTEGER NOT NULL DEFAULT 0,
    kind TEXT NOT NULL DEFAULT 'command',
    agent_tool_id INTEGER DEFAULT NULL,
    skip_stop_confirm INTEGER NOT NULL DEFAULT 0,
    display_name TEXT,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
);
INSERT INTO processes_new (
    id, project_id, name, command, working_dir, auto_start, auto_restart, restart_when_changed,
    env, in_yml, created_at, trusted, notifications_enabled, position, kind, agent_tool_id,
    skip_stop_confirm, display_name)
SELECT
    id, project_id, name, command, working_dir, auto_start, auto_restart, restart_when_changed,
    env, in_yml, created_at, trusted, notifications_enabled, position, kind, agent_tool_id,
    skip_stop_confirm, display_name
FROM processes;
INSERT INTO sqlite_sequence (name, seq)
SELECT 'processes_new', seq FROM sqlite_sequence
WHERE name = 'processes' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'processes_new');
UPDATE sqlite_sequence
SET seq = (SELECT MAX(seq) FROM sqlite_sequence WHERE name IN ('processes', 'processes_new'))
WHERE name = 'processes_new';
DROP TABLE processes;
ALTER TABLE processes_new RENAME TO processes;
CREATE INDEX IF NOT EXISTS idx_processes_project ON processes(project_id);
CREATE INDEX IF NOT EXISTS idx_processes_project_name ON processes(project_id, name);
CREATE UNIQUE INDEX IF NOT EXISTS idx_processes_project_name_command_unique
    ON processes(project_id, name) WHERE kind = 'command';
)sql";

inline constexpr std::string_view kAgentToolTypeMode = R"sql(
ALTER TABLE agent_tools ADD COLUMN tool_type_mode TEXT NOT NULL DEFAULT 'auto';
)sql";

inline constexpr std::string_view kSpawnedProcessOwner = R"sql(
ALTER TABLE spawned_processes ADD COLUMN owner_pid INTEGER NOT NULL DEFAULT 0;
CREATE INDEX IF NOT EXISTS idx_spawned_processes_owner_pid ON spawned_processes(owner_pid);
)sql";

inline constexpr std::string_view kCommandTrustHistory = R"sql(
CREATE TABLE IF NOT EXISTS command_trust_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL,
    process_name TEXT NOT NULL,
    first_trusted_at TEXT NOT NULL DEFAULT (datetime('now')),
    last_trusted_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE,
    UNIQUE(project_id, process_name)
);
INSERT OR IGNORE INTO command_trust_history (project_id, process_name)
SELECT project_id, name FROM processes WHERE kind = 'command' AND trusted != 0;
)sql";

// A name-only history row becomes the variant of the command process it
// names; rows whose process is gone carry no definition to trust and are
// dropped. Names that share a variant merge into one row.
inline constexpr std::string_view kCommandTrustHistoryVariants = R"sql(
DROP TABLE IF EXISTS command_trust_history_new;
CREATE TABLE command_trust_history_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL,
    process_name TEXT NOT NULL,
    command TEXT NOT NULL,
    working_dir TEXT NOT NULL,
    env TEXT NOT NULL,
    first_trusted_at TEXT NOT NULL DEFAULT (datetime('now')),
    last_trusted_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
);
INSERT INTO command_trust_history_new (
    id, project_id, process_name, command, working_dir, env, first_trusted_at, last_trusted_at)
SELECT MIN(h.id), h.project_id, MIN(h.process_name), p.command, COALESCE(p.working_dir, ''),
       COALESCE(p.env, '{}'), MIN(h.first_trusted_at), MAX(h.last_trusted_at)
FROM command_trust_history AS h
JOIN processes AS p ON p.project_id = h.project_id AND p.name = h.process_name AND p.kind = 'command'
GROUP BY h.project_id, p.command, COALESCE(p.working_dir, ''), COALESCE(p.env, '{}');
INSERT INTO sqlite_sequence (name, seq)
SELECT 'command_trust_history_new', seq FROM sqlite_sequence
WHERE name = 'command_trust_history'
  AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'command_trust_history_new');
UPDATE sqlite_sequence
SET seq = (SELECT MAX(seq) FROM sqlite_sequence
           WHERE name IN ('command_trust_history', 'command_trust_history_new'))
WHERE name = 'command_trust_history_new';
DROP TABLE command_trust_history;
ALTER TABLE command_trust_history_new RENAME TO command_trust_history;
CREATE UNIQUE INDEX IF NOT EXISTS idx_command_trust_history_project_variant
    ON command_trust_history(project_id, command, working_dir, env);
)sql";

inline constexpr std::string_view kProcessOscTitleUpdatesEnabled = R"sql(
ALTER TABLE processes ADD COLUMN osc_title_updates_enabled INTEGER NOT NULL DEFAULT 1;
)sql";

inline constexpr std::string_view kProjectAutoTrustChanges = R"sql(
ALTER TABLE projects ADD COLUMN auto_trust_changes INTEGER NOT NULL DEFAULT 0;
)sql";

inline constexpr std::string_view kProjectCollapsedSectionKinds = R"sql(
ALTER TABLE projects ADD COLUMN collapsed_section_kinds TEXT;
)sql";

inline constexpr std::string_view kProjectChannelNotifications = R"sql(
ALTER TABLE projects ADD COLUMN channel_notifications_enabled INTEGER NOT NULL DEFAULT 1;
)sql";

inline constexpr std::string_view kProcessLastSessionId = R"sql(
ALTER TABLE processes ADD COLUMN last_session_id TEXT;
)sql";

inline constexpr std::string_view kProcessNotificationsMuted = R"sql(
ALTER TABLE processes ADD COLUMN notifications_muted INTEGER NOT NULL DEFAULT 0;
)sql";

inline constexpr std::string_view kNotificationLevels = R"sql(
ALTER TABLE processes ADD COLUMN notification_level TEXT NOT NULL DEFAULT 'all';
UPDATE processes SET notification_level = CASE
    WHEN notifications_muted != 0 THEN 'none'
    WHEN notifications_enabled = 0 THEN 'important'
    ELSE 'all' END;
ALTER TABLE projects ADD COLUMN notification_level TEXT NOT NULL DEFAULT 'all';
UPDATE projects SET notification_level = CASE
    WHEN notifications_enabled = 0 AND app_notifications_enabled = 0 THEN 'none'
    WHEN notifications_enabled != 0 AND app_notifications_enabled != 0 THEN 'all'
    ELSE 'important' END;
)sql";

inline constexpr std::string_view kProcessParentId = R"sql(
ALTER TABLE processes ADD COLUMN parent_process_id INTEGER REFERENCES processes(id) ON DELETE SET NULL;
)sql";

// Each variant takes the start and restart behaviour of the command process
// it was trusted for (same project, name, command and folder). A variant with
// no such process has no behaviour to record and is dropped rather than
// guessed, so that no definition counts as trusted that never was.
inline constexpr std::string_view kCommandTrustHistoryAutoBehaviors = R"sql(
DROP TABLE IF EXISTS command_trust_history_new;
CREATE TABLE command_trust_history_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL,
    process_name TEXT NOT NULL,
    command TEXT NOT NULL,
    working_dir TEXT NOT NULL,
    auto_start INTEGER NOT NULL,
    auto_restart INTEGER NOT NULL,
    restart_when_changed TEXT NOT NULL,
    env TEXT NOT NULL,
    first_trusted_at TEXT NOT NULL DEFAULT (datetime('now')),
    last_trusted_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
);
INSERT INTO command_trust_history_new (
    id, project_id, process_name, command, working_dir, auto_start, auto_restart,
    restart_when_changed, env, first_trusted_at, last_trusted_at)
SELECT MIN(h.id), h.project_id, MIN(h.process_name), h.command, h.working_dir,
       CASE WHEN p.auto_start != 0 THEN 1 ELSE 0 END,
       CASE WHEN p.auto_restart != 0 THEN 1 ELSE 0 END,
       COALESCE(p.restart_when_changed, '[]'), h.env,
       MIN(h.first_trusted_at), MAX(h.last_trusted_at)
FROM command_trust_history AS h
JOIN processes AS p
  ON p.project_id = h.project_id AND p.name = h.process_name AND p.kind = 'command'
 AND p.command = h.command AND COALESCE(p.working_dir, '') = h.working_dir
GROUP BY h.project_id, h.command, h.working_dir, CASE WHEN p.auto_start != 0 THEN 1 ELSE 0 END,
         CASE WHEN p.auto_restart != 0 THEN 1 ELSE 0 END, COALESCE(p.restart_when_changed, '[]'),
         h.env;
INSERT INTO sqlite_sequence (name, seq)
SELECT 'command_trust_history_new', seq FROM sqlite_sequence
WHERE name = 'command_trust_history'
  AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'command_trust_history_new');
UPDATE sqlite_sequence
SET seq = (SELECT MAX(seq) FROM sqlite_sequence
           WHERE name IN ('command_trust_history', 'command_trust_history_new'))
WHERE name = 'command_trust_history_new';
DROP TABLE command_trust_history;
ALTER TABLE command_trust_history_new RENAME TO command_trust_history;
CREATE UNIQUE INDEX IF NOT EXISTS idx_command_trust_history_project_variant
    ON command_trust_history(project_id, command, working_dir, auto_start, auto_restart,
                             restart_when_changed, env);
)sql";

inline constexpr std::string_view kProcessLesserUsed = R"sql(
ALTER TABLE processes ADD COLUMN lesser_used INTEGER NOT NULL DEFAULT 0;
)sql";

inline constexpr std::string_view kLinkedCheckouts = R"sql(
ALTER TABLE projects ADD COLUMN primary_project_id INTEGER REFERENCES projects(id);
ALTER TABLE projects ADD COLUMN checkout_kind TEXT NOT NULL DEFAULT 'primary';
CREATE INDEX IF NOT EXISTS idx_projects_primary_project_id ON projects(primary_project_id);
)sql";

inline constexpr std::string_view kLinkedCheckoutIndexRepair = R"sql(
CREATE INDEX IF NOT EXISTS idx_projects_primary_project_id ON projects(primary_project_id);
)sql";

// Also run again by the repair entry 59.
inline constexpr std::string_view kPromptTemplates = R"sql(
CREATE TABLE IF NOT EXISTS prompt_templates (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER REFERENCES projects(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    body TEXT NOT NULL,
    last_selected TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_prompt_templates_global_name
    ON prompt_templates(lower(name)) WHERE project_id IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_prompt_templates_project_name
    ON prompt_templates(project_id, lower(name)) WHERE project_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_prompt_templates_project_id ON prompt_templates(project_id);
CREATE INDEX IF NOT EXISTS idx_prompt_templates_last_selected ON prompt_templates(last_selected);
)sql";

// Keeps the numbering after a number that a pre-release line reused.
inline constexpr std::string_view kReservedPostRebaseCollision = R"sql(
SELECT 1;
)sql";

// Each type promotes the user's generic rows of its command before the
// built-in row is seeded, and is seeded only when no row runs that command.
inline constexpr std::string_view kCopilotKimiAgentTools = R"sql(
UPDATE agent_tools
SET tool_type = 'copilot', icon = CASE WHEN icon = '' THEN 'copilot' ELSE icon END
WHERE tool_type = 'generic' AND command = 'copilot';
INSERT OR IGNORE INTO agent_tools (name, command, default_args, icon, position, tool_type, enabled)
SELECT 'Copilot', 'copilot', '', 'copilot',
       COALESCE((SELECT MAX(position) FROM agent_tools) + 1, 0), 'copilot', 1
WHERE NOT EXISTS (SELECT 1 FROM agent_tools WHERE command = 'copilot');
UPDATE agent_tools
SET tool_type = 'kimi', icon = CASE WHEN icon = '' THEN 'kimi' ELSE icon END
WHERE tool_type = 'generic' AND command = 'kimi';
INSERT OR IGNORE INTO agent_tools (name, command, default_args, icon, position, tool_type, enabled)
SELECT 'Kimi', 'kimi', '', 'kimi',
       COALESCE((SELECT MAX(position) FROM agent_tools) + 1, 0), 'kimi', 1
WHERE NOT EXISTS (SELECT 1 FROM agent_tools WHERE command = 'kimi');
)sql";

inline constexpr std::string_view kProjectCanonicalPath = R"sql(
ALTER TABLE projects ADD COLUMN canonical_path TEXT;
CREATE INDEX IF NOT EXISTS idx_projects_canonical_path
    ON projects(canonical_path) WHERE canonical_path IS NOT NULL;
)sql";

// Also run again by entry 67 for databases that recorded 62 without the tables.
#define PLAX_ROUTINE_RUNS_AND_STEPS                                              \
  "CREATE TABLE IF NOT EXISTS routine_runs (\n"                                  \
  "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"                                  \
  "    routine_id TEXT NOT NULL,\n"                                              \
  "    routine_name TEXT NOT NULL,\n"                                            \
  "    source TEXT NOT NULL,\n"                                                  \
  "    project_id INTEGER NOT NULL,\n"                                           \
  "    entrypoint TEXT NOT NULL,\n"                                              \
  "    status TEXT NOT NULL,\n"                                                  \
  "    input_json TEXT NOT NULL,\n"                                              \
  "    output_json TEXT,\n"                                                      \
  "    error TEXT,\n"                                                            \
  "    started_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"                    \
  "    completed_at TEXT\n"                                                      \
  ");\n"                                                                         \
  "CREATE INDEX IF NOT EXISTS idx_routine_runs_project_id_desc\n"                \
  "    ON routine_runs(project_id, id DESC);\n"                                  \
  "CREATE INDEX IF NOT EXISTS idx_routine_runs_project_routine\n"                \
  "    ON routine_runs(project_id, routine_id, started_at DESC);\n"              \
  "CREATE TABLE IF NOT EXISTS routine_steps (\n"                                 \
  "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"                                  \
  "    run_id INTEGER NOT NULL REFERENCES routine_runs(id) ON DELETE CASCADE,\n" \
  "    step_index INTEGER NOT NULL,\n"                                           \
  "    name TEXT NOT NULL,\n"                                                    \
  "    status TEXT NOT NULL,\n"                                                  \
  "    output TEXT,\n"                                                           \
  "    error TEXT,\n"                                                            \
  "    started_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"                    \
  "    completed_at TEXT,\n"                                                     \
  "    UNIQUE(run_id, step_index)\n"                                             \
  ");\n"

inline constexpr std::string_view kRoutines = PLAX_ROUTINE_RUNS_AND_STEPS;

inline constexpr std::string_view kLinkedCheckoutIconOverrides = R"sql(
ALTER TABLE projects ADD COLUMN icon_color_override_enabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE projects ADD COLUMN icon_color_override TEXT;
ALTER TABLE projects ADD COLUMN icon_initials_override_enabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE projects ADD COLUMN icon_initials_override TEXT;
)sql";

inline constexpr std::string_view kProjectMetadata = R"sql(
ALTER TABLE projects ADD COLUMN project_metadata_json TEXT;
)sql";

// The unique (id, run_id) index is the parent key that effect lifecycle rows
// use to prove they belong to the same run as their effect.
inline constexpr std::string_view kRoutineEffects = R"sql(
CREATE TABLE IF NOT EXISTS routine_effects (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id INTEGER NOT NULL REFERENCES routine_runs(id) ON DELETE CASCADE,
    step_id INTEGER REFERENCES routine_steps(id) ON DELETE SET NULL,
    step_index INTEGER,
    action TEXT NOT NULL,
    canonical_op TEXT NOT NULL,
    permission_slugs_json TEXT NOT NULL,
    project_id INTEGER,
    actor_id TEXT,
    dry_run INTEGER NOT NULL DEFAULT 0,
    read_only INTEGER NOT NULL DEFAULT 0,
    destructive INTEGER NOT NULL DEFAULT 0,
    open_world INTEGER NOT NULL DEFAULT 0,
    input_json TEXT NOT NULL,
    output_json TEXT,
    touched_entities_json TEXT NOT NULL DEFAULT '[]',
    emitted_events_json TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_routine_effects_id_run ON routine_effects(id, run_id);
CREATE INDEX IF NOT EXISTS idx_routine_effects_project ON routine_effects(project_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_routine_effects_run_step ON routine_effects(run_id, step_index, id);
)sql";

inline constexpr std::string_view kRoutineTrustHistory = R"sql(
CREATE TABLE IF NOT EXISTS routine_trust_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    routine_id TEXT NOT NULL,
    source TEXT NOT NULL,
    source_path TEXT NOT NULL,
    source_sha256 TEXT NOT NULL,
    imports_sha256 TEXT NOT NULL,
    manifest_sha256 TEXT NOT NULL,
    trusted_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (routine_id, source, source_path, source_sha256, imports_sha256, manifest_sha256)
);
CREATE INDEX IF NOT EXISTS idx_routine_trust_history_lookup
    ON routine_trust_history(routine_id, source, source_path, source_sha256, imports_sha256,
                             manifest_sha256);
)sql";

inline constexpr std::string_view kRoutineRunSnapshots =
    PLAX_ROUTINE_RUNS_AND_STEPS "ALTER TABLE routine_runs ADD COLUMN routine_snapshot_json TEXT;\n";

#undef PLAX_ROUTINE_RUNS_AND_STEPS

inline constexpr std::string_view kRoutineTrustManifestHash = R"sql(
ALTER TABLE routine_trust_history RENAME COLUMN permissions_sha256 TO manifest_sha256;
)sql";

inline constexpr std::string_view kProjectIconColorOverrideEnabledRepair = R"sql(
ALTER TABLE projects ADD COLUMN icon_color_override_enabled INTEGER NOT NULL DEFAULT 0;
)sql";

inline constexpr std::string_view kProjectIconColorOverrideRepair = R"sql(
ALTER TABLE projects ADD COLUMN icon_color_override TEXT;
)sql";

inline constexpr std::string_view kProjectIconInitialsOverrideEnabledRepair = R"sql(
ALTER TABLE projects ADD COLUMN icon_initials_override_enabled INTEGER NOT NULL DEFAULT 0;
)sql";

inline constexpr std::string_view kProjectIconInitialsOverrideRepair = R"sql(
ALTER TABLE projects ADD COLUMN icon_initials_override TEXT;
)sql";

// char(92) is a backslash. The UNC form \\?\UNC\server\share becomes
// \\server\share; the drive form \\?\C:\x (or \\?\C:/x) becomes C:\x. A path
// is shortened only when no other project holds the shortened text, since
// the column is unique; canonical paths are not unique and always shortened.
inline constexpr std::string_view kNormalizeWindowsVerbatimProjectPaths = R"sql(
UPDATE projects SET path = char(92, 92) || substr(path, 9)
WHERE substr(path, 1, 8) = char(92, 92, 63, 92) || 'UNC' || char(92)
  AND NOT EXISTS (
      SELECT 1 FROM projects AS other
      WHERE other.id != projects.id AND other.path = char(92, 92) || substr(projects.path, 9));
UPDATE projects SET path = substr(path, 5)
WHERE length(path) >= 7
  AND substr(path, 1, 4) = char(92, 92, 63, 92)
  AND substr(path, 5, 1) GLOB '[A-Za-z]'
  AND substr(path, 6, 1) = ':'
  AND substr(path, 7, 1) IN (char(92), '/')
  AND NOT EXISTS (
      SELECT 1 FROM projects AS other
      WHERE other.id != projects.id AND other.path = substr(projects.path, 5));
UPDATE projects SET canonical_path = char(92, 92) || substr(canonical_path, 9)
WHERE substr(canonical_path, 1, 8) = char(92, 92, 63, 92) || 'UNC' || char(92);
UPDATE projects SET canonical_path = substr(canonical_path, 5)
WHERE length(canonical_path) >= 7
  AND substr(canonical_path, 1, 4) = char(92, 92, 63, 92)
  AND substr(canonical_path, 5, 1) GLOB '[A-Za-z]'
  AND substr(canonical_path, 6, 1) = ':'
  AND substr(canonical_path, 7, 1) IN (char(92), '/');
)sql";

}  // namespace plax::migrations_040_to_074
