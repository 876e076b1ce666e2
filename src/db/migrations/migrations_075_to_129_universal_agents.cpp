// Schema of universal agents: provider instances, threads, turns and their
// events, tool calls, approvals and the permission ledger.

#include "db/migrations/migrations_075_to_129_sql.hpp"

namespace plax::migration_sql {

std::string_view universal_agents_core() {
  return R"sql(
CREATE TABLE IF NOT EXISTS universal_provider_instances (
    id TEXT PRIMARY KEY,
    project_id INTEGER NOT NULL,
    process_id TEXT NOT NULL,
    display_name TEXT NOT NULL,
    provider TEXT NOT NULL,
    adapter_kind TEXT NOT NULL DEFAULT 'cli_json',
    source_agent_tool_id INTEGER,
    source_agent_tool_name TEXT,
    command TEXT NOT NULL,
    default_args TEXT NOT NULL DEFAULT '',
    resolved_command TEXT NOT NULL,
    env_json TEXT NOT NULL DEFAULT '{}',
    config_json TEXT NOT NULL DEFAULT '{}',
    capabilities_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE,
    FOREIGN KEY (source_agent_tool_id) REFERENCES agent_tools(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_universal_provider_instances_process
    ON universal_provider_instances(process_id);
CREATE INDEX IF NOT EXISTS idx_universal_provider_instances_project
    ON universal_provider_instances(project_id);

CREATE TABLE IF NOT EXISTS universal_threads (
    id TEXT PRIMARY KEY,
    project_id INTEGER NOT NULL,
    process_id TEXT NOT NULL,
    provider_instance_id TEXT NOT NULL,
    title TEXT,
    current_provider TEXT NOT NULL,
    current_model TEXT,
    cwd TEXT NOT NULL,
    is_default INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'open',
    metadata_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE,
    FOREIGN KEY (provider_instance_id) REFERENCES universal_provider_instances(id) ON DELETE RESTRICT
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_universal_threads_default_process
    ON universal_threads(process_id) WHERE is_default = 1;
CREATE INDEX IF NOT EXISTS idx_universal_threads_process ON universal_threads(process_id);
CREATE INDEX IF NOT EXISTS idx_universal_threads_project ON universal_threads(project_id);

CREATE TABLE IF NOT EXISTS universal_provider_sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    thread_id TEXT NOT NULL,
    provider_instance_id TEXT NOT NULL,
    provider_session_id TEXT NOT NULL,
    metadata_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (thread_id) REFERENCES universal_threads(id) ON DELETE CASCADE,
    FOREIGN KEY (provider_instance_id) REFERENCES universal_provider_instances(id) ON DELETE CASCADE,
    UNIQUE (thread_id, provider_instance_id)
);
CREATE INDEX IF NOT EXISTS idx_universal_provider_sessions_thread
    ON universal_provider_sessions(thread_id);

CREATE TABLE IF NOT EXISTS universal_turns (
    id TEXT PRIMARY KEY,
    thread_id TEXT NOT NULL,
    turn_index INTEGER NOT NULL,
    provider_instance_id TEXT NOT NULL,
    provider TEXT NOT NULL,
    model TEXT,
    user_prompt TEXT NOT NULL,
    attachments_json TEXT NOT NULL DEFAULT '[]',
    assistant_text TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL,
    started_at TEXT NOT NULL DEFAULT (datetime('now')),
    completed_at TEXT,
    FOREIGN KEY (thread_id) REFERENCES universal_threads(id) ON DELETE CASCADE,
    FOREIGN KEY (provider_instance_id) REFERENCES universal_provider_instances(id) ON DELETE RESTRICT,
    UNIQUE (thread_id, turn_index)
);
CREATE INDEX IF NOT EXISTS idx_universal_turns_thread_turn
    ON universal_turns(thread_id, turn_index);

CREATE TABLE IF NOT EXISTS universal_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    turn_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    event_type TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (turn_id) REFERENCES universal_turns(id) ON DELETE CASCADE,
    UNIQUE (turn_id, seq)
);
CREATE INDEX IF NOT EXISTS idx_universal_events_turn_seq ON universal_events(turn_id, seq);
)sql";
}

std::string_view universal_agents_tools_permissions() {
  return R"sql(
CREATE TABLE IF NOT EXISTS universal_tool_calls (
    id TEXT PRIMARY KEY,
    turn_id TEXT NOT NULL,
    provider_tool_id TEXT NOT NULL,
    name TEXT NOT NULL,
    input_json TEXT NOT NULL DEFAULT '{}',
    status TEXT NOT NULL DEFAULT 'started',
    result_status TEXT,
    result_output TEXT NOT NULL DEFAULT '',
    first_event_seq INTEGER,
    last_event_seq INTEGER,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (turn_id) REFERENCES universal_turns(id) ON DELETE CASCADE,
    UNIQUE (turn_id, provider_tool_id)
);
CREATE INDEX IF NOT EXISTS idx_universal_tool_calls_turn ON universal_tool_calls(turn_id, created_at);

CREATE TABLE IF NOT EXISTS universal_approval_requests (
    id TEXT PRIMARY KEY,
    turn_id TEXT NOT NULL,
    provider_request_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    title TEXT NOT NULL,
    body TEXT NOT NULL DEFAULT '',
    details_json TEXT NOT NULL DEFAULT '{}',
    tool_call_id TEXT,
    status TEXT NOT NULL DEFAULT 'pending',
    first_event_seq INTEGER,
    last_event_seq INTEGER,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (turn_id) REFERENCES universal_turns(id) ON DELETE CASCADE,
    FOREIGN KEY (tool_call_id) REFERENCES universal_tool_calls(id) ON DELETE SET NULL,
    UNIQUE (turn_id, provider_request_id)
);
CREATE INDEX IF NOT EXISTS idx_universal_approval_requests_status
    ON universal_approval_requests(status, created_at);
CREATE INDEX IF NOT EXISTS idx_universal_approval_requests_turn
    ON universal_approval_requests(turn_id, created_at);

CREATE TABLE IF NOT EXISTS universal_approval_decisions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    request_id TEXT NOT NULL,
    decision TEXT NOT NULL,
    decided_by TEXT NOT NULL DEFAULT 'user',
    reason TEXT,
    metadata_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (request_id) REFERENCES universal_approval_requests(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_universal_approval_decisions_request
    ON universal_approval_decisions(request_id, created_at);
)sql";
}

std::string_view universal_permission_policy_ledger() {
  return R"sql(
CREATE TABLE IF NOT EXISTS universal_permission_requests (
    id TEXT PRIMARY KEY,
    approval_request_id TEXT NOT NULL UNIQUE,
    project_id INTEGER NOT NULL,
    thread_id TEXT NOT NULL,
    turn_id TEXT NOT NULL,
    provider_instance_id TEXT NOT NULL,
    provider TEXT NOT NULL,
    provider_request_id TEXT NOT NULL,
    capability TEXT NOT NULL,
    action TEXT NOT NULL,
    resource TEXT NOT NULL DEFAULT '',
    title TEXT NOT NULL DEFAULT '',
    body TEXT NOT NULL DEFAULT '',
    normalized_json TEXT NOT NULL DEFAULT '{}',
    provider_payload_json TEXT NOT NULL DEFAULT '{}',
    status TEXT NOT NULL DEFAULT 'pending',
    first_event_seq INTEGER,
    last_event_seq INTEGER,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (approval_request_id) REFERENCES universal_approval_requests(id) ON DELETE CASCADE,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE,
    FOREIGN KEY (thread_id) REFERENCES universal_threads(id) ON DELETE CASCADE,
    FOREIGN KEY (turn_id) REFERENCES universal_turns(id) ON DELETE CASCADE,
    FOREIGN KEY (provider_instance_id) REFERENCES universal_provider_instances(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_universal_permission_requests_capability
    ON universal_permission_requests(capability, action, resource);
CREATE INDEX IF NOT EXISTS idx_universal_permission_requests_project
    ON universal_permission_requests(project_id, created_at);
CREATE INDEX IF NOT EXISTS idx_universal_permission_requests_status
    ON universal_permission_requests(status, created_at);
CREATE INDEX IF NOT EXISTS idx_universal_permission_requests_thread
    ON universal_permission_requests(thread_id, created_at);
CREATE INDEX IF NOT EXISTS idx_universal_permission_requests_turn
    ON universal_permission_requests(turn_id, created_at);

CREATE TABLE IF NOT EXISTS universal_permission_decisions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    permission_request_id TEXT NOT NULL,
    decision TEXT NOT NULL,
    scope TEXT NOT NULL,
    decided_by TEXT NOT NULL DEFAULT 'user',
    reason TEXT,
    normalized_response_json TEXT NOT NULL DEFAULT '{}',
    provider_response_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (permission_request_id) REFERENCES universal_permission_requests(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_universal_permission_decisions_request
    ON universal_permission_decisions(permission_request_id, created_at);

CREATE TABLE IF NOT EXISTS universal_permission_rules (
    id TEXT PRIMARY KEY,
    project_id INTEGER NOT NULL,
    thread_id TEXT,
    provider_instance_id TEXT,
    capability TEXT NOT NULL,
    action TEXT NOT NULL,
    resource_pattern TEXT NOT NULL DEFAULT '',
    decision TEXT NOT NULL,
    scope TEXT NOT NULL,
    source_request_id TEXT,
    enabled INTEGER NOT NULL DEFAULT 1,
    metadata_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE,
    FOREIGN KEY (thread_id) REFERENCES universal_threads(id) ON DELETE CASCADE,
    FOREIGN KEY (provider_instance_id) REFERENCES universal_provider_instances(id) ON DELETE CASCADE,
    FOREIGN KEY (source_request_id) REFERENCES universal_permission_requests(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_universal_permission_rules_project
    ON universal_permission_rules(project_id, enabled, capability, action);
CREATE INDEX IF NOT EXISTS idx_universal_permission_rules_provider
    ON universal_permission_rules(provider_instance_id, enabled);
CREATE INDEX IF NOT EXISTS idx_universal_permission_rules_thread
    ON universal_permission_rules(thread_id, enabled, capability, action);

CREATE TABLE IF NOT EXISTS universal_permission_trace_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    permission_request_id TEXT,
    turn_id TEXT,
    event_seq INTEGER,
    event_type TEXT NOT NULL,
    direction TEXT NOT NULL,
    payload_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (permission_request_id) REFERENCES universal_permission_requests(id) ON DELETE CASCADE,
    FOREIGN KEY (turn_id) REFERENCES universal_turns(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_universal_permission_trace_request
    ON universal_permission_trace_events(permission_request_id, id);
CREATE INDEX IF NOT EXISTS idx_universal_permission_trace_turn
    ON universal_permission_trace_events(turn_id, id);
)sql";
}

}  // namespace plax::migration_sql
