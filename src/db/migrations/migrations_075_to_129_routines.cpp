// Schema of the routine lifecycle, recovery journals and history policy.

#include "db/migrations/migrations_075_to_129_sql.hpp"

// A JSON object (or array) of at most 131072 bytes. CASE keeps json_type away
// from text that is not JSON, where it would raise an error instead of
// answering false.
#define JSON_OBJECT(col)                                                                   \
  "(CASE WHEN json_valid(" col ") THEN json_type(" col ") = 'object' AND length(CAST(" col \
  " AS BLOB)) <= 131072 ELSE 0 END)"
#define JSON_ARRAY(col)                                                                   \
  "(CASE WHEN json_valid(" col ") THEN json_type(" col ") = 'array' AND length(CAST(" col \
  " AS BLOB)) <= 131072 ELSE 0 END)"
#define JSON_OBJECT_OR_NULL(col) "(" col " IS NULL OR " JSON_OBJECT(col) ")"

namespace plax::migration_sql {

std::string_view routine_recovery_core() {
  return R"sql(
CREATE TABLE IF NOT EXISTS routine_run_lifecycle (
    run_id INTEGER PRIMARY KEY REFERENCES routine_runs(id) ON DELETE CASCADE,
    project_id INTEGER NOT NULL,
    saga_id TEXT NOT NULL UNIQUE,
    client_request_id TEXT NOT NULL UNIQUE,
    plan_id TEXT NOT NULL,
    plan_sha256 TEXT NOT NULL,
    mode TEXT NOT NULL,
    state TEXT NOT NULL,
    state_version INTEGER NOT NULL DEFAULT 0 CHECK (state_version >= 0),
    recovery_action TEXT NOT NULL DEFAULT 'none',
    attempt_count INTEGER NOT NULL DEFAULT 1 CHECK (attempt_count >= 1),
    redaction_version INTEGER NOT NULL CHECK (redaction_version >= 1),
    payload_bytes INTEGER NOT NULL DEFAULT 0 CHECK (payload_bytes >= 0),
    execution_started_at TEXT,
    cancellation_requested_at TEXT,
    cancellation_acknowledged_at TEXT,
    cancellation_origin TEXT,
    terminal_at TEXT,
    project_name_at_start TEXT,
    input_display_state TEXT NOT NULL DEFAULT 'pending',
    progress_message TEXT CHECK (progress_message IS NULL OR length(CAST(progress_message AS BLOB)) <= 2048),
    completed_step_count INTEGER NOT NULL DEFAULT 0 CHECK (completed_step_count >= 0),
    total_step_count INTEGER CHECK (total_step_count IS NULL OR total_step_count >= 0),
    native_execution_count INTEGER NOT NULL DEFAULT 0 CHECK (native_execution_count >= 0),
    heartbeat_at TEXT,
    last_error_code TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_routine_run_lifecycle_plan ON routine_run_lifecycle(plan_sha256);
CREATE INDEX IF NOT EXISTS idx_routine_run_lifecycle_project_state
    ON routine_run_lifecycle(project_id, state, updated_at);
CREATE INDEX IF NOT EXISTS idx_routine_run_lifecycle_state ON routine_run_lifecycle(state, updated_at);

CREATE TABLE IF NOT EXISTS routine_action_journals (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    journal_uuid TEXT NOT NULL UNIQUE,
    run_id INTEGER NOT NULL REFERENCES routine_runs(id) ON DELETE CASCADE,
    journal_key TEXT NOT NULL,
    routine_id TEXT NOT NULL,
    entrypoint TEXT NOT NULL,
    action_kind TEXT NOT NULL CHECK (action_kind IN ('worktrees.create', 'worktrees.finish', 'worktrees.dispose', 'siblingCheckout.create', 'copyOnWrite.create')),
    plan_sha256 TEXT NOT NULL,
    target_set_sha256 TEXT NOT NULL,
    status TEXT NOT NULL CHECK (status IN ('pending', 'running', 'recovery_required', 'recovering', 'blocked', 'succeeded', 'failed', 'compensated', 'kept_partial')),
    recovery_policy TEXT NOT NULL CHECK (recovery_policy IN ('resume', 'compensate', 'forward_only', 'manual')),
    context_json TEXT NOT NULL DEFAULT '{}' CHECK )sql"
                                 JSON_OBJECT("context_json") R"sql(,
    known_touched_entities_json TEXT NOT NULL DEFAULT '[]' CHECK )sql"
                                 JSON_ARRAY("known_touched_entities_json") R"sql(,
    last_error_json TEXT CHECK )sql" JSON_OBJECT_OR_NULL("last_error_json") R"sql(,
    stage_schema_version INTEGER NOT NULL DEFAULT 1 CHECK (stage_schema_version >= 1),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    completed_at TEXT,
    UNIQUE (run_id, journal_key)
);
CREATE INDEX IF NOT EXISTS idx_routine_action_journals_run ON routine_action_journals(run_id);
CREATE INDEX IF NOT EXISTS idx_routine_action_journals_status
    ON routine_action_journals(status, updated_at);
CREATE INDEX IF NOT EXISTS idx_routine_action_journals_target
    ON routine_action_journals(action_kind, target_set_sha256, status);

CREATE TABLE IF NOT EXISTS routine_action_stages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    journal_id INTEGER NOT NULL REFERENCES routine_action_journals(id) ON DELETE CASCADE,
    stage_key TEXT NOT NULL,
    ordinal INTEGER NOT NULL CHECK (ordinal >= 0),
    canonical_op TEXT NOT NULL,
    status TEXT NOT NULL CHECK (status IN ('pending', 'prepared', 'started', 'succeeded', 'failed', 'cancelled', 'unknown', 'skipped', 'reconciling', 'retryable', 'blocked', 'compensating', 'compensated', 'compensation_failed', 'accepted')),
    logical_idempotency_key TEXT NOT NULL UNIQUE,
    reconcile_strategy TEXT NOT NULL CHECK (reconcile_strategy IN ('none', 'probe', 'retry', 'compensate', 'manual')),
    attempt_count INTEGER NOT NULL DEFAULT 0 CHECK (attempt_count >= 0),
    recovery_payload_json TEXT NOT NULL DEFAULT '{}' CHECK )sql"
                                 JSON_OBJECT("recovery_payload_json") R"sql(,
    display_input_json TEXT NOT NULL DEFAULT '{}' CHECK )sql"
                                 JSON_OBJECT("display_input_json") R"sql(,
    external_identity_json TEXT NOT NULL DEFAULT '{}' CHECK )sql"
                                 JSON_OBJECT("external_identity_json") R"sql(,
    result_json TEXT CHECK )sql" JSON_OBJECT_OR_NULL("result_json") R"sql(,
    error_json TEXT CHECK )sql" JSON_OBJECT_OR_NULL("error_json") R"sql(,
    intended_at TEXT,
    started_at TEXT,
    completed_at TEXT,
    reconciled_at TEXT,
    UNIQUE (journal_id, stage_key),
    UNIQUE (journal_id, ordinal)
);
CREATE INDEX IF NOT EXISTS idx_routine_action_stages_order ON routine_action_stages(journal_id, ordinal);
CREATE INDEX IF NOT EXISTS idx_routine_action_stages_status ON routine_action_stages(status, started_at);

CREATE TABLE IF NOT EXISTS routine_target_locks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    journal_id INTEGER NOT NULL REFERENCES routine_action_journals(id) ON DELETE RESTRICT,
    lock_key TEXT NOT NULL,
    target_kind TEXT NOT NULL,
    target_identity_sha256 TEXT NOT NULL,
    status TEXT NOT NULL CHECK (status IN ('reserved', 'executing', 'recovery')),
    executor_token TEXT,
    executor_fence INTEGER NOT NULL DEFAULT 1 CHECK (executor_fence >= 1),
    acquired_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    heartbeat_at TEXT,
    lease_expires_at TEXT,
    released_at TEXT,
    release_reason TEXT,
    UNIQUE (journal_id, lock_key)
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_routine_target_locks_active_key
    ON routine_target_locks(lock_key) WHERE released_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_routine_target_locks_journal
    ON routine_target_locks(journal_id, released_at);

CREATE TABLE IF NOT EXISTS routine_managed_projects (
    project_id INTEGER PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
    active_journal_id INTEGER REFERENCES routine_action_journals(id) ON DELETE RESTRICT,
    created_by_journal_uuid TEXT NOT NULL,
    checkout_kind TEXT NOT NULL,
    path_identity_sha256 TEXT NOT NULL,
    state TEXT NOT NULL CHECK (state IN ('provisioning', 'ready', 'disposing', 'recovery_required')),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- The composite key below needs a unique index on the parent columns.
CREATE UNIQUE INDEX IF NOT EXISTS idx_routine_effects_id_run ON routine_effects(id, run_id);

CREATE TABLE IF NOT EXISTS routine_effect_lifecycle (
    effect_id INTEGER PRIMARY KEY,
    run_id INTEGER NOT NULL REFERENCES routine_runs(id) ON DELETE CASCADE,
    stage_id INTEGER REFERENCES routine_action_stages(id) ON DELETE SET NULL,
    parent_effect_id INTEGER REFERENCES routine_effects(id) ON DELETE CASCADE,
    plan_operation_id TEXT NOT NULL,
    idempotency_key TEXT NOT NULL UNIQUE,
    effect_kind TEXT NOT NULL CHECK (effect_kind IN ('host', 'substep', 'hook_candidate', 'compensation', 'reconcile')),
    mutation_class TEXT NOT NULL CHECK (mutation_class IN ('read_only', 'database', 'filesystem', 'git', 'project', 'network', 'native_open_world')),
    status TEXT NOT NULL CHECK (status IN ('planned', 'prepared', 'started', 'succeeded', 'failed', 'cancelled', 'timed_out', 'unknown', 'skipped', 'not_applied', 'retryable', 'compensation_pending', 'compensating', 'compensated', 'manual_intervention', 'accepted_partial')),
    attempt_count INTEGER NOT NULL DEFAULT 0 CHECK (attempt_count >= 0),
    plan_sha256 TEXT NOT NULL,
    permission_resource_ids_json TEXT NOT NULL DEFAULT '[]' CHECK )sql"
                                 JSON_ARRAY("permission_resource_ids_json") R"sql(,
    effective_limits_json TEXT NOT NULL DEFAULT '{}' CHECK )sql"
                                 JSON_OBJECT("effective_limits_json") R"sql(,
    external_identity_json TEXT NOT NULL DEFAULT '{}' CHECK )sql"
                                 JSON_OBJECT("external_identity_json") R"sql(,
    reconcile_strategy TEXT NOT NULL CHECK (reconcile_strategy IN ('none', 'probe', 'retry', 'compensate', 'manual')),
    error_code TEXT,
    error_json TEXT CHECK )sql" JSON_OBJECT_OR_NULL("error_json") R"sql(,
    reconciliation_json TEXT CHECK )sql" JSON_OBJECT_OR_NULL("reconciliation_json")
                                 R"sql(,
    prepared_at TEXT,
    started_at TEXT,
    finished_at TEXT,
    reconciled_at TEXT,
    redaction_version INTEGER NOT NULL CHECK (redaction_version >= 1),
    FOREIGN KEY (effect_id, run_id) REFERENCES routine_effects(id, run_id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_routine_effect_lifecycle_run_op
    ON routine_effect_lifecycle(run_id, plan_operation_id);
CREATE INDEX IF NOT EXISTS idx_routine_effect_lifecycle_stage ON routine_effect_lifecycle(stage_id, status);
CREATE INDEX IF NOT EXISTS idx_routine_effect_lifecycle_status
    ON routine_effect_lifecycle(status, started_at);

CREATE TABLE IF NOT EXISTS routine_effect_attempts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    effect_id INTEGER NOT NULL REFERENCES routine_effect_lifecycle(effect_id) ON DELETE CASCADE,
    attempt_no INTEGER NOT NULL CHECK (attempt_no >= 1),
    status TEXT NOT NULL CHECK (status IN ('started', 'succeeded', 'failed', 'cancelled', 'timed_out', 'unknown')),
    executor_fence INTEGER NOT NULL CHECK (executor_fence >= 1),
    supervisor_json TEXT NOT NULL DEFAULT '{}' CHECK )sql"
                                 JSON_OBJECT("supervisor_json") R"sql(,
    output_json TEXT CHECK )sql" JSON_OBJECT_OR_NULL("output_json") R"sql(,
    error_json TEXT CHECK )sql" JSON_OBJECT_OR_NULL("error_json") R"sql(,
    started_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    finished_at TEXT,
    UNIQUE (effect_id, attempt_no)
);

CREATE TABLE IF NOT EXISTS routine_native_executions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id INTEGER NOT NULL REFERENCES routine_runs(id) ON DELETE CASCADE,
    effect_id INTEGER REFERENCES routine_effects(id) ON DELETE SET NULL,
    operation_id TEXT,
    kind TEXT NOT NULL,
    state TEXT NOT NULL,
    display_json TEXT NOT NULL CHECK )sql" JSON_OBJECT("display_json") R"sql(,
    result_json TEXT CHECK )sql" JSON_OBJECT_OR_NULL("result_json") R"sql(,
    redaction_version INTEGER NOT NULL CHECK (redaction_version >= 1),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_routine_native_executions_effect
    ON routine_native_executions(effect_id) WHERE effect_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_routine_native_executions_run ON routine_native_executions(run_id, id);

CREATE TRIGGER IF NOT EXISTS trg_routine_effect_lifecycle_same_run_insert
BEFORE INSERT ON routine_effect_lifecycle
FOR EACH ROW WHEN
    NOT EXISTS (SELECT 1 FROM routine_effects e WHERE e.id = NEW.effect_id AND e.run_id = NEW.run_id)
    OR (NEW.stage_id IS NOT NULL AND NOT EXISTS (
        SELECT 1 FROM routine_action_stages s JOIN routine_action_journals j ON j.id = s.journal_id
        WHERE s.id = NEW.stage_id AND j.run_id = NEW.run_id))
    OR (NEW.parent_effect_id IS NOT NULL AND NOT EXISTS (
        SELECT 1 FROM routine_effects p WHERE p.id = NEW.parent_effect_id AND p.run_id = NEW.run_id))
BEGIN
    SELECT RAISE(ABORT, 'routine effect lifecycle run ownership mismatch');
END;

CREATE TRIGGER IF NOT EXISTS trg_routine_effect_lifecycle_same_run_update
BEFORE UPDATE OF effect_id, run_id, stage_id, parent_effect_id ON routine_effect_lifecycle
FOR EACH ROW WHEN
    NOT EXISTS (SELECT 1 FROM routine_effects e WHERE e.id = NEW.effect_id AND e.run_id = NEW.run_id)
    OR (NEW.stage_id IS NOT NULL AND NOT EXISTS (
        SELECT 1 FROM routine_action_stages s JOIN routine_action_journals j ON j.id = s.journal_id
        WHERE s.id = NEW.stage_id AND j.run_id = NEW.run_id))
    OR (NEW.parent_effect_id IS NOT NULL AND NOT EXISTS (
        SELECT 1 FROM routine_effects p WHERE p.id = NEW.parent_effect_id AND p.run_id = NEW.run_id))
BEGIN
    SELECT RAISE(ABORT, 'routine effect lifecycle run ownership mismatch');
END;

CREATE TRIGGER IF NOT EXISTS trg_routine_effects_lifecycle_same_run_update
BEFORE UPDATE OF run_id ON routine_effects
FOR EACH ROW WHEN NEW.run_id IS NOT OLD.run_id AND EXISTS (
    SELECT 1 FROM routine_effect_lifecycle l
    WHERE (l.effect_id = OLD.id OR l.parent_effect_id = OLD.id) AND l.run_id IS NOT NEW.run_id)
BEGIN
    SELECT RAISE(ABORT, 'routine effect parent run ownership mismatch');
END;

CREATE TRIGGER IF NOT EXISTS trg_routine_effects_native_same_run_update
BEFORE UPDATE OF run_id ON routine_effects
FOR EACH ROW WHEN NEW.run_id IS NOT OLD.run_id AND EXISTS (
    SELECT 1 FROM routine_native_executions n WHERE n.effect_id = OLD.id AND n.run_id IS NOT NEW.run_id)
BEGIN
    SELECT RAISE(ABORT, 'routine native effect run ownership mismatch');
END;

CREATE TRIGGER IF NOT EXISTS trg_routine_native_executions_same_run_insert
BEFORE INSERT ON routine_native_executions
FOR EACH ROW WHEN NEW.effect_id IS NOT NULL AND NOT EXISTS (
    SELECT 1 FROM routine_effects e WHERE e.id = NEW.effect_id AND e.run_id = NEW.run_id)
BEGIN
    SELECT RAISE(ABORT, 'routine native execution run ownership mismatch');
END;

CREATE TRIGGER IF NOT EXISTS trg_routine_native_executions_same_run_update
BEFORE UPDATE OF effect_id, run_id ON routine_native_executions
FOR EACH ROW WHEN NEW.effect_id IS NOT NULL AND NOT EXISTS (
    SELECT 1 FROM routine_effects e WHERE e.id = NEW.effect_id AND e.run_id = NEW.run_id)
BEGIN
    SELECT RAISE(ABORT, 'routine native execution run ownership mismatch');
END;

CREATE TRIGGER IF NOT EXISTS trg_routine_effect_attempts_same_run_update
BEFORE UPDATE OF effect_id ON routine_effect_attempts
FOR EACH ROW WHEN NEW.effect_id IS NOT OLD.effect_id AND NOT EXISTS (
    SELECT 1 FROM routine_effect_lifecycle n JOIN routine_effect_lifecycle o ON o.run_id = n.run_id
    WHERE n.effect_id = NEW.effect_id AND o.effect_id = OLD.effect_id)
BEGIN
    SELECT RAISE(ABORT, 'routine effect attempt run ownership mismatch');
END;

CREATE TRIGGER IF NOT EXISTS trg_routine_action_stages_same_run_update
BEFORE UPDATE OF journal_id ON routine_action_stages
FOR EACH ROW WHEN NEW.journal_id IS NOT OLD.journal_id AND EXISTS (
    SELECT 1 FROM routine_effect_lifecycle l
    WHERE l.stage_id = OLD.id
      AND l.run_id IS NOT (SELECT j.run_id FROM routine_action_journals j WHERE j.id = NEW.journal_id))
BEGIN
    SELECT RAISE(ABORT, 'routine action stage run ownership mismatch');
END;

CREATE TRIGGER IF NOT EXISTS trg_routine_action_journals_same_run_update
BEFORE UPDATE OF run_id ON routine_action_journals
FOR EACH ROW WHEN NEW.run_id IS NOT OLD.run_id AND EXISTS (
    SELECT 1 FROM routine_action_stages s JOIN routine_effect_lifecycle l ON l.stage_id = s.id
    WHERE s.journal_id = OLD.id AND l.run_id IS NOT NEW.run_id)
BEGIN
    SELECT RAISE(ABORT, 'routine action journal run ownership mismatch');
END;

-- CREATE TABLE IF NOT EXISTS keeps an older, incompatible lifecycle table
-- silently; these assertions make such a table fail the migration instead.
DROP TABLE IF EXISTS temp.plax_migration_088_assertions;
CREATE TEMP TABLE plax_migration_088_assertions (ok INTEGER NOT NULL CHECK (ok != 0));

INSERT INTO temp.plax_migration_088_assertions (ok)
SELECT EXISTS (
    SELECT 1 FROM pragma_table_info('routine_run_lifecycle') t
    WHERE t.name = e.column1 AND t.type = e.column2 AND t."notnull" = e.column3
      AND t.dflt_value IS e.column4 AND t.pk = e.column5)
FROM (VALUES
    ('run_id', 'INTEGER', 0, NULL, 1),
    ('project_id', 'INTEGER', 1, NULL, 0),
    ('saga_id', 'TEXT', 1, NULL, 0),
    ('client_request_id', 'TEXT', 1, NULL, 0),
    ('plan_id', 'TEXT', 1, NULL, 0),
    ('plan_sha256', 'TEXT', 1, NULL, 0),
    ('mode', 'TEXT', 1, NULL, 0),
    ('state', 'TEXT', 1, NULL, 0),
    ('state_version', 'INTEGER', 1, '0', 0),
    ('recovery_action', 'TEXT', 1, '''none''', 0),
    ('attempt_count', 'INTEGER', 1, '1', 0),
    ('redaction_version', 'INTEGER', 1, NULL, 0),
    ('payload_bytes', 'INTEGER', 1, '0', 0),
    ('execution_started_at', 'TEXT', 0, NULL, 0),
    ('cancellation_requested_at', 'TEXT', 0, NULL, 0),
    ('cancellation_acknowledged_at', 'TEXT', 0, NULL, 0),
    ('cancellation_origin', 'TEXT', 0, NULL, 0),
    ('terminal_at', 'TEXT', 0, NULL, 0),
    ('project_name_at_start', 'TEXT', 0, NULL, 0),
    ('input_display_state', 'TEXT', 1, '''pending''', 0),
    ('progress_message', 'TEXT', 0, NULL, 0),
    ('completed_step_count', 'INTEGER', 1, '0', 0),
    ('total_step_count', 'INTEGER', 0, NULL, 0),
    ('native_execution_count', 'INTEGER', 1, '0', 0),
    ('heartbeat_at', 'TEXT', 0, NULL, 0),
    ('last_error_code', 'TEXT', 0, NULL, 0),
    ('created_at', 'TEXT', 1, 'CURRENT_TIMESTAMP', 0),
    ('updated_at', 'TEXT', 1, 'CURRENT_TIMESTAMP', 0)
) e;

INSERT INTO temp.plax_migration_088_assertions (ok)
SELECT (SELECT count(*) FROM pragma_table_info('routine_run_lifecycle') WHERE pk > 0) = 1;

INSERT INTO temp.plax_migration_088_assertions (ok)
SELECT (SELECT count(*) FROM pragma_foreign_key_list('routine_run_lifecycle')) = 1
   AND EXISTS (SELECT 1 FROM pragma_foreign_key_list('routine_run_lifecycle')
               WHERE "from" = 'run_id' AND "table" = 'routine_runs' AND "to" = 'id'
                 AND on_delete = 'CASCADE')
   AND NOT EXISTS (SELECT 1 FROM pragma_foreign_key_list('routine_run_lifecycle')
                   WHERE "from" = 'project_id');

INSERT INTO temp.plax_migration_088_assertions (ok)
SELECT EXISTS (
    SELECT 1 FROM pragma_index_list('routine_run_lifecycle') il
    WHERE il."unique" = 1 AND il.partial = 0
      AND (SELECT count(*) FROM pragma_index_info(il.name)) = 1
      AND (SELECT name FROM pragma_index_info(il.name)) = c.column1)
FROM (VALUES ('saga_id'), ('client_request_id')) c;

-- The lower-cased table SQL with blanks, line breaks and SQL punctuation
-- turned into double blanks, so that ' state ' matches exactly the whole-word
-- occurrences and two neighbouring ones never share a blank. A table that
-- still carries a CHECK on state names the word twice.
INSERT INTO temp.plax_migration_088_assertions (ok)
SELECT COALESCE((
    WITH RECURSIVE
        src(t) AS (SELECT lower(sql) FROM sqlite_master
                   WHERE type = 'table' AND name = 'routine_run_lifecycle'),
        scan(i, tokens) AS (
            SELECT 0, ' ' FROM src
            UNION ALL
            SELECT i + 1, tokens || CASE
                WHEN instr(' ' || char(9, 10, 13) || '(),;''"`[].=<>!+-*/%|&', substr(t, i + 1, 1)) > 0
                THEN '  ' ELSE substr(t, i + 1, 1) END
            FROM scan, src WHERE i < length(t))
    SELECT (length(tokens || ' ') - length(replace(tokens || ' ', ' state ', ''))) / length(' state ') = 1
    FROM scan ORDER BY i DESC LIMIT 1), 0);

DROP TABLE temp.plax_migration_088_assertions;
)sql";
}

std::string_view routine_history_policy() {
  return R"sql(
CREATE TABLE IF NOT EXISTS routine_payload_metadata (
    run_id INTEGER NOT NULL REFERENCES routine_runs(id) ON DELETE CASCADE,
    owner_kind TEXT NOT NULL CHECK (owner_kind IN ('run', 'step', 'effect', 'journal', 'stage', 'attempt')),
    owner_id INTEGER NOT NULL,
    field_name TEXT NOT NULL,
    classification TEXT NOT NULL CHECK (classification IN ('secret', 'operational_identity', 'content', 'diagnostic', 'public_metadata')),
    original_bytes INTEGER NOT NULL CHECK (original_bytes >= 0),
    stored_bytes INTEGER NOT NULL CHECK (stored_bytes >= 0),
    truncated INTEGER NOT NULL DEFAULT 0 CHECK (truncated IN (0, 1)),
    redacted INTEGER NOT NULL DEFAULT 0 CHECK (redacted IN (0, 1)),
    redaction_version INTEGER NOT NULL CHECK (redaction_version >= 1),
    redacted_fields_json TEXT NOT NULL DEFAULT '[]' CHECK )sql" JSON_ARRAY(
      "redacted_fields_json") R"sql(,
    PRIMARY KEY (owner_kind, owner_id, field_name)
);
CREATE INDEX IF NOT EXISTS idx_routine_payload_metadata_run ON routine_payload_metadata(run_id);

CREATE TABLE IF NOT EXISTS routine_history_policies (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER REFERENCES projects(id) ON DELETE CASCADE,
    retention_days INTEGER NOT NULL CHECK (retention_days >= 0),
    max_runs INTEGER NOT NULL CHECK (max_runs >= 0),
    max_project_bytes INTEGER NOT NULL CHECK (max_project_bytes >= 0),
    max_total_bytes INTEGER CHECK (max_total_bytes IS NULL OR max_total_bytes >= 0),
    max_run_bytes INTEGER NOT NULL CHECK (max_run_bytes >= 0),
    max_input_bytes INTEGER NOT NULL CHECK (max_input_bytes >= 0),
    max_result_bytes INTEGER NOT NULL CHECK (max_result_bytes >= 0),
    max_error_bytes INTEGER NOT NULL CHECK (max_error_bytes >= 0),
    max_step_field_bytes INTEGER NOT NULL CHECK (max_step_field_bytes >= 0),
    max_effect_field_bytes INTEGER NOT NULL CHECK (max_effect_field_bytes >= 0),
    max_journal_field_bytes INTEGER NOT NULL CHECK (max_journal_field_bytes >= 0),
    max_steps_per_run INTEGER NOT NULL CHECK (max_steps_per_run >= 0),
    max_effects_per_run INTEGER NOT NULL CHECK (max_effects_per_run >= 0),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_routine_history_policies_global
    ON routine_history_policies((1)) WHERE project_id IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_routine_history_policies_project
    ON routine_history_policies(project_id) WHERE project_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS routine_history_usage (
    run_id INTEGER PRIMARY KEY REFERENCES routine_runs(id) ON DELETE CASCADE,
    project_id INTEGER NOT NULL,
    input_bytes INTEGER NOT NULL DEFAULT 0 CHECK (input_bytes >= 0),
    output_bytes INTEGER NOT NULL DEFAULT 0 CHECK (output_bytes >= 0),
    error_bytes INTEGER NOT NULL DEFAULT 0 CHECK (error_bytes >= 0),
    snapshot_bytes INTEGER NOT NULL DEFAULT 0 CHECK (snapshot_bytes >= 0),
    step_bytes INTEGER NOT NULL DEFAULT 0 CHECK (step_bytes >= 0),
    effect_bytes INTEGER NOT NULL DEFAULT 0 CHECK (effect_bytes >= 0),
    journal_bytes INTEGER NOT NULL DEFAULT 0 CHECK (journal_bytes >= 0),
    total_bytes INTEGER NOT NULL DEFAULT 0 CHECK (total_bytes >= 0),
    truncated_field_count INTEGER NOT NULL DEFAULT 0 CHECK (truncated_field_count >= 0),
    redaction_version INTEGER NOT NULL CHECK (redaction_version >= 1),
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_routine_history_usage_project_bytes
    ON routine_history_usage(project_id, total_bytes);
CREATE INDEX IF NOT EXISTS idx_routine_history_usage_project_updated
    ON routine_history_usage(project_id, updated_at);

CREATE TABLE IF NOT EXISTS routine_history_maintenance (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL CHECK (kind IN ('manual_clear', 'retention_prune')),
    scope_json TEXT NOT NULL CHECK )sql" JSON_OBJECT("scope_json") R"sql(,
    actor_id TEXT,
    status TEXT NOT NULL CHECK (status IN ('planned', 'running', 'succeeded', 'failed', 'interrupted')),
    deleted_runs INTEGER NOT NULL DEFAULT 0 CHECK (deleted_runs >= 0),
    deleted_steps INTEGER NOT NULL DEFAULT 0 CHECK (deleted_steps >= 0),
    deleted_effects INTEGER NOT NULL DEFAULT 0 CHECK (deleted_effects >= 0),
    deleted_journals INTEGER NOT NULL DEFAULT 0 CHECK (deleted_journals >= 0),
    protected_runs INTEGER NOT NULL DEFAULT 0 CHECK (protected_runs >= 0),
    estimated_bytes INTEGER NOT NULL DEFAULT 0 CHECK (estimated_bytes >= 0),
    error_json TEXT CHECK )sql" JSON_OBJECT_OR_NULL("error_json") R"sql(,
    started_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    completed_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_routine_history_maintenance_status
    ON routine_history_maintenance(status, started_at);

-- The global policy: 30 days or 500 runs per project, 256 MiB per project and
-- 1 GiB in all, 16 MiB per run; single fields are capped at the 128 KiB that
-- the JSON columns accept.
INSERT OR IGNORE INTO routine_history_policies (
    project_id, retention_days, max_runs, max_project_bytes, max_total_bytes, max_run_bytes,
    max_input_bytes, max_result_bytes, max_error_bytes, max_step_field_bytes,
    max_effect_field_bytes, max_journal_field_bytes, max_steps_per_run, max_effects_per_run)
VALUES (NULL, 30, 500, 268435456, 1073741824, 16777216,
        131072, 131072, 65536, 131072,
        131072, 131072, 1000, 5000);
)sql";
}

}  // namespace plax::migration_sql
