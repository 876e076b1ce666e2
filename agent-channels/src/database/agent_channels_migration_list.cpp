// The statements of every agent-channels.db migration. Statements are separated by ";" and
// run one at a time, so no statement text may contain a ";" except in migration 26, which
// runs as one batch.

#include <array>

#include "database/agent_channels_migrations.hpp"

namespace plax::agent_channels {

namespace {

#define NOW "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))"
#define PENDING_TIMER "cancelled_at IS NULL AND fired_at IS NULL"
#define HEX(n) "lower(hex(randomblob(" #n ")))"
// A version-4 UUID in lower case, made from random bytes.
#define NEW_UUID \
  "(" HEX(4) " || '-' || " HEX(2) " || '-4' || substr(" HEX(2) ", 2, 3) || '-' || "      \
  "substr('89ab', (random() & 3) + 1, 1) || substr(" HEX(2) ", 2, 3) || '-' || " HEX(6) ")"

constexpr std::string_view kInitial =
    "CREATE TABLE IF NOT EXISTS agents (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  name TEXT NOT NULL,\n"
    "  metadata TEXT NOT NULL DEFAULT '{}',\n"
    "  created_at TEXT NOT NULL DEFAULT " NOW
    ",\n"
    "  updated_at TEXT NOT NULL DEFAULT " NOW
    ",\n"
    "  last_seen_at TEXT NOT NULL DEFAULT " NOW
    "\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS channels (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  label TEXT NOT NULL,\n"
    "  creator_agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE RESTRICT,\n"
    "  created_at TEXT NOT NULL DEFAULT " NOW
    "\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE RESTRICT,\n"
    "  sender_id TEXT NOT NULL REFERENCES agents(id) ON DELETE RESTRICT,\n"
    "  body TEXT NOT NULL,\n"
    "  metadata TEXT NOT NULL DEFAULT '{}',\n"
    "  created_at TEXT NOT NULL DEFAULT " NOW
    "\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS acknowledgments (\n"
    "  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,\n"
    "  agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE,\n"
    "  created_at TEXT NOT NULL DEFAULT " NOW
    ",\n"
    "  PRIMARY KEY (message_id, agent_id)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_messages_channel_id ON messages(channel_id, id DESC);\n"
    "CREATE INDEX IF NOT EXISTS idx_messages_sender ON messages(sender_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_acknowledgments_agent_message "
    "ON acknowledgments(agent_id, message_id);";

constexpr std::string_view kProjectScope =
    "ALTER TABLE channels ADD COLUMN project_id INTEGER NOT NULL DEFAULT 0;\n"
    "CREATE INDEX IF NOT EXISTS idx_channels_project_id ON channels(project_id, id);";

constexpr std::string_view kMessageRecipient =
    "ALTER TABLE messages ADD COLUMN intended_for_agent_id TEXT "
    "REFERENCES agents(id) ON DELETE RESTRICT;\n"
    "CREATE INDEX IF NOT EXISTS idx_messages_intended_for_agent "
    "ON messages(intended_for_agent_id, id DESC);";

constexpr std::string_view kSharedStateAndLocks =
    "CREATE TABLE IF NOT EXISTS shared_kv (\n"
    "  project_id INTEGER NOT NULL,\n"
    "  key TEXT NOT NULL,\n"
    "  value TEXT NOT NULL,\n"
    "  created_by_actor_id TEXT NOT NULL REFERENCES agents(id) ON DELETE RESTRICT,\n"
    "  updated_by_actor_id TEXT NOT NULL REFERENCES agents(id) ON DELETE RESTRICT,\n"
    "  created_at TEXT NOT NULL DEFAULT " NOW
    ",\n"
    "  updated_at TEXT NOT NULL DEFAULT " NOW
    ",\n"
    "  expires_at TEXT,\n"
    "  PRIMARY KEY (project_id, key)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_shared_kv_project_key ON shared_kv(project_id, key);\n"
    "CREATE INDEX IF NOT EXISTS idx_shared_kv_expires_at ON shared_kv(expires_at);\n"
    "CREATE TABLE IF NOT EXISTS lock_leases (\n"
    "  project_id INTEGER NOT NULL,\n"
    "  lock_key TEXT NOT NULL,\n"
    "  owner_actor_id TEXT NOT NULL REFERENCES agents(id) ON DELETE RESTRICT,\n"
    "  acquired_at TEXT NOT NULL DEFAULT " NOW
    ",\n"
    "  expires_at TEXT NOT NULL,\n"
    "  PRIMARY KEY (project_id, lock_key)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_lock_leases_expires_at ON lock_leases(expires_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_lock_leases_owner "
    "ON lock_leases(owner_actor_id, project_id, lock_key);";

constexpr std::string_view kTimers =
    "CREATE TABLE IF NOT EXISTS timers (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  project_id INTEGER NOT NULL,\n"
    "  owner_actor_id TEXT NOT NULL REFERENCES agents(id) ON DELETE RESTRICT,\n"
    "  body TEXT NOT NULL,\n"
    "  metadata TEXT NOT NULL DEFAULT '{}',\n"
    "  created_at TEXT NOT NULL DEFAULT " NOW
    ",\n"
    "  due_at TEXT NOT NULL,\n"
    "  cancelled_at TEXT,\n"
    "  fired_at TEXT\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_timers_due_pending ON timers(due_at, project_id, id) "
    "WHERE " PENDING_TIMER
    ";\n"
    "CREATE INDEX IF NOT EXISTS idx_timers_owner_pending "
    "ON timers(project_id, owner_actor_id, due_at, id) WHERE " PENDING_TIMER ";";

constexpr std::string_view kFileWatches =
    "CREATE TABLE IF NOT EXISTS file_watches (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  project_id INTEGER NOT NULL,\n"
    "  owner_actor_id TEXT NOT NULL,\n"
    "  pattern TEXT NOT NULL,\n"
    "  created_at TEXT NOT NULL DEFAULT " NOW
    ",\n"
    "  UNIQUE (project_id, owner_actor_id, pattern),\n"
    "  FOREIGN KEY (owner_actor_id) REFERENCES agents(id) ON DELETE CASCADE\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_file_watches_owner_created "
    "ON file_watches(project_id, owner_actor_id, created_at, id);";

constexpr std::string_view kOutputWatches =
    "CREATE TABLE IF NOT EXISTS output_watches (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  project_id INTEGER NOT NULL,\n"
    "  owner_actor_id TEXT NOT NULL,\n"
    "  process_id INTEGER NOT NULL,\n"
    "  pattern TEXT NOT NULL,\n"
    "  created_at TEXT NOT NULL DEFAULT " NOW
    ",\n"
    "  UNIQUE (project_id, owner_actor_id, process_id, pattern),\n"
    "  FOREIGN KEY (owner_actor_id) REFERENCES agents(id) ON DELETE CASCADE\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_output_watches_owner_process_created "
    "ON output_watches(project_id, owner_actor_id, process_id, created_at, id);\n"
    "CREATE INDEX IF NOT EXISTS idx_output_watches_process_created "
    "ON output_watches(project_id, process_id, created_at, id);";

constexpr std::string_view kRepeatTimers =
    "ALTER TABLE timers ADD COLUMN repeat_every_ms INTEGER;\n"
    "ALTER TABLE timers ADD COLUMN fire_count INTEGER NOT NULL DEFAULT 0;\n"
    "ALTER TABLE timers ADD COLUMN last_fired_at TEXT;";

constexpr std::string_view kDropLegacyProcessOwnedDurables =
    "DELETE FROM lock_leases WHERE owner_actor_id LIKE 'process-%';\n"
    "DELETE FROM timers WHERE owner_actor_id LIKE 'process-%' AND " PENDING_TIMER
    ";\n"
    "DELETE FROM file_watches WHERE owner_actor_id LIKE 'process-%';\n"
    "DELETE FROM output_watches WHERE owner_actor_id LIKE 'process-%';";

constexpr std::string_view kTopicsInbox =
    "ALTER TABLE messages ADD COLUMN project_id INTEGER NOT NULL DEFAULT 0;\n"
    "ALTER TABLE messages ADD COLUMN topic TEXT NOT NULL DEFAULT '';\n"
    "UPDATE messages SET project_id = (SELECT channels.project_id FROM channels "
    "WHERE channels.id = messages.channel_id) "
    "WHERE project_id = 0 AND EXISTS (SELECT 1 FROM channels WHERE channels.id = "
    "messages.channel_id);\n"
    "UPDATE messages SET topic = CASE "
    "WHEN sender_id = 'plax.system' AND json_type(metadata, '$.kind') = 'text' "
    "THEN 'system.' || json_extract(metadata, '$.kind') "
    "ELSE substr(channel_id, instr(channel_id, ':') + 1) END "
    "WHERE topic = '';\n"
    "CREATE INDEX IF NOT EXISTS idx_messages_project_topic_id ON messages(project_id, topic, id);";

constexpr std::string_view kDropChannels =
    "PRAGMA defer_foreign_keys = ON;\n"
    "CREATE TABLE messages_new (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  project_id INTEGER NOT NULL,\n"
    "  topic TEXT NOT NULL DEFAULT '',\n"
    "  sender_id TEXT NOT NULL REFERENCES agents(id) ON DELETE RESTRICT,\n"
    "  intended_for_agent_id TEXT REFERENCES agents(id) ON DELETE RESTRICT,\n"
    "  body TEXT NOT NULL,\n"
    "  metadata TEXT NOT NULL DEFAULT '{}',\n"
    "  created_at TEXT NOT NULL DEFAULT " NOW
    "\n"
    ");\n"
    "INSERT INTO messages_new (id, project_id, topic, sender_id, intended_for_agent_id, body, "
    "metadata, created_at) SELECT id, project_id, topic, sender_id, intended_for_agent_id, body, "
    "metadata, created_at FROM messages;\n"
    "DROP TABLE messages;\n"
    "ALTER TABLE messages_new RENAME TO messages;\n"
    "CREATE INDEX idx_messages_project_topic_id ON messages(project_id, topic, id);\n"
    "CREATE INDEX idx_messages_sender ON messages(sender_id);\n"
    "CREATE INDEX idx_messages_intended_for_agent ON messages(intended_for_agent_id, id DESC);\n"
    "DROP TABLE IF EXISTS channels;";

constexpr std::string_view kScratchpad =
    "CREATE TABLE IF NOT EXISTS scratchpad (\n"
    "  project_id INTEGER NOT NULL,\n"
    "  name TEXT NOT NULL,\n"
    "  content TEXT NOT NULL DEFAULT '',\n"
    "  revision INTEGER NOT NULL DEFAULT 1,\n"
    "  updated_by_actor_id TEXT,\n"
    "  updated_at TEXT NOT NULL DEFAULT " NOW
    ",\n"
    "  PRIMARY KEY (project_id, name)\n"
    ");";

constexpr std::string_view kScratchpadArchived =
    "ALTER TABLE scratchpad ADD COLUMN archived INTEGER NOT NULL DEFAULT 0;";

#define TODOS_COLUMNS                                                                          \
  "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"                                                  \
  "  project_id INTEGER NOT NULL,\n"                                                           \
  "  title TEXT NOT NULL,\n"                                                                   \
  "  body TEXT NOT NULL DEFAULT '',\n"                                                         \
  "  priority TEXT NOT NULL DEFAULT 'medium' CHECK (priority IN ('high', 'medium', 'low')),\n" \
  "  status TEXT NOT NULL DEFAULT 'open' "                                                     \
  "CHECK (status IN ('open', 'in_progress', 'backlog', 'completed')),\n"                       \
  "  locked_by TEXT REFERENCES agents(id) ON DELETE SET NULL,\n"                               \
  "  tags TEXT NOT NULL DEFAULT '[]',\n"                                                       \
  "  created_at TEXT NOT NULL DEFAULT " NOW                                                    \
  ",\n"                                                                                        \
  "  completed_at TEXT,\n"                                                                     \
  "  updated_at TEXT NOT NULL DEFAULT " NOW "\n"

#define TODOS_INDEXES                                                       \
  "CREATE INDEX IF NOT EXISTS idx_todos_project_id ON todos(project_id);\n" \
  "CREATE INDEX IF NOT EXISTS idx_todos_project_id_updated_at "             \
  "ON todos(project_id, updated_at DESC, id DESC);\n"                       \
  "CREATE INDEX IF NOT EXISTS idx_todos_locked_by ON todos(locked_by);\n"

constexpr std::string_view kTodos =
    "CREATE TABLE IF NOT EXISTS todos (\n" TODOS_COLUMNS
    ");\n"
    "CREATE TABLE IF NOT EXISTS todo_comments (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  todo_id INTEGER NOT NULL REFERENCES todos(id) ON DELETE CASCADE,\n"
    "  author TEXT NOT NULL,\n"
    "  body TEXT NOT NULL,\n"
    "  created_at TEXT NOT NULL DEFAULT " NOW
    "\n"
    ");\n" TODOS_INDEXES
    "CREATE INDEX IF NOT EXISTS idx_todo_comments_todo_id_created_at "
    "ON todo_comments(todo_id, created_at ASC, id ASC);";

constexpr std::string_view kDropRemovedDurables =
    "DROP TABLE IF EXISTS messages;\n"
    "DROP TABLE IF EXISTS acknowledgments;\n"
    "DROP TABLE IF EXISTS file_watches;\n"
    "DROP TABLE IF EXISTS output_watches;";

constexpr std::string_view kTodoBlockers =
    "CREATE TABLE IF NOT EXISTS todo_blockers (\n"
    "  todo_id INTEGER NOT NULL REFERENCES todos(id) ON DELETE CASCADE,\n"
    "  blocker_id INTEGER NOT NULL REFERENCES todos(id) ON DELETE CASCADE,\n"
    "  PRIMARY KEY (todo_id, blocker_id),\n"
    "  CHECK (todo_id != blocker_id)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_todo_blockers_blocker_id ON todo_blockers(blocker_id);";

constexpr std::string_view kScratchpadEntry =
    "CREATE TABLE IF NOT EXISTS scratchpad_entry (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  project_id INTEGER NOT NULL,\n"
    "  name TEXT NOT NULL,\n"
    "  content TEXT NOT NULL DEFAULT '',\n"
    "  revision INTEGER NOT NULL DEFAULT 1,\n"
    "  archived INTEGER NOT NULL DEFAULT 0,\n"
    "  tags TEXT NOT NULL DEFAULT '[]',\n"
    "  updated_by_actor_id TEXT,\n"
    "  updated_at TEXT NOT NULL DEFAULT " NOW
    "\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_scratchpad_entry_project_id ON scratchpad_entry(project_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_scratchpad_entry_project_archived_name "
    "ON scratchpad_entry(project_id, archived, name, id);\n"
    "INSERT INTO scratchpad_entry (project_id, name, content, revision, archived, "
    "updated_by_actor_id, updated_at) SELECT project_id, name, content, revision, archived, "
    "updated_by_actor_id, updated_at FROM scratchpad "
    "WHERE NOT EXISTS (SELECT 1 FROM scratchpad_entry);";

constexpr std::string_view kTimerPauseResume =
    "ALTER TABLE timers ADD COLUMN paused_at TEXT;\n"
    "ALTER TABLE timers ADD COLUMN paused_remaining_ms INTEGER;";

constexpr std::string_view kTodoCompletedAt =
    "ALTER TABLE todos ADD COLUMN completed_at TEXT;\n"
    "UPDATE todos SET completed_at = updated_at WHERE completed = 1 AND completed_at IS NULL;";

constexpr std::string_view kRecordTags =
    "ALTER TABLE todos ADD COLUMN tags TEXT NOT NULL DEFAULT '[]';\n"
    "ALTER TABLE scratchpad_entry ADD COLUMN tags TEXT NOT NULL DEFAULT '[]';";

constexpr std::string_view kTodoStatus =
    "ALTER TABLE todos ADD COLUMN status TEXT NOT NULL DEFAULT 'open' "
    "CHECK (status IN ('open', 'in_progress', 'backlog', 'completed'));\n"
    "UPDATE todos SET status = 'completed' WHERE completed = 1;";

constexpr std::string_view kTodoDropLegacyCompleted =
    "UPDATE todos SET status = 'completed' WHERE completed = 1 AND status <> 'completed';\n"
    "UPDATE todos SET completed_at = updated_at "
    "WHERE status = 'completed' AND completed_at IS NULL;\n"
    "ALTER TABLE todos DROP COLUMN completed;";

constexpr std::string_view kTodoInProgressStatus =
    "DROP TABLE IF EXISTS temp._todo_comments_status_migration;\n"
    "DROP TABLE IF EXISTS temp._todo_blockers_status_migration;\n"
    "DROP TABLE IF EXISTS temp._todo_sequence_status_migration;\n"
    "DROP TABLE IF EXISTS todos_status_migration_new;\n"
    "PRAGMA defer_foreign_keys = ON;\n"
    "CREATE TEMP TABLE _todo_comments_status_migration AS "
    "SELECT id, todo_id, author, body, created_at FROM main.todo_comments;\n"
    "CREATE TEMP TABLE _todo_blockers_status_migration AS "
    "SELECT todo_id, blocker_id FROM main.todo_blockers;\n"
    "CREATE TEMP TABLE _todo_sequence_status_migration AS SELECT MAX("
    "COALESCE((SELECT seq FROM main.sqlite_sequence WHERE name = 'todos'), 0), "
    "COALESCE((SELECT MAX(id) FROM main.todos), 0)) AS seq;\n"
    "DELETE FROM main.todo_blockers;\n"
    "DELETE FROM main.todo_comments;\n"
    "CREATE TABLE todos_status_migration_new (\n" TODOS_COLUMNS
    ");\n"
    "INSERT INTO todos_status_migration_new (id, project_id, title, body, priority, status, "
    "locked_by, tags, created_at, completed_at, updated_at) SELECT id, project_id, title, body, "
    "priority, CASE WHEN status IN ('open', 'in_progress', 'backlog', 'completed') THEN status "
    "ELSE 'open' END, locked_by, tags, created_at, completed_at, updated_at FROM main.todos;\n"
    "DROP TABLE main.todos;\n"
    "ALTER TABLE todos_status_migration_new RENAME TO todos;\n"
    "DELETE FROM main.sqlite_sequence WHERE name = 'todos';\n"
    "INSERT INTO main.sqlite_sequence (name, seq) "
    "SELECT 'todos', seq FROM temp._todo_sequence_status_migration;\n" TODOS_INDEXES
    "INSERT INTO main.todo_comments (id, todo_id, author, body, created_at) "
    "SELECT id, todo_id, author, body, created_at FROM temp._todo_comments_status_migration;\n"
    "INSERT INTO main.todo_blockers (todo_id, blocker_id) "
    "SELECT todo_id, blocker_id FROM temp._todo_blockers_status_migration;\n"
    "DROP TABLE IF EXISTS temp._todo_comments_status_migration;\n"
    "DROP TABLE IF EXISTS temp._todo_blockers_status_migration;\n"
    "DROP TABLE IF EXISTS temp._todo_sequence_status_migration;";

constexpr std::string_view kTodoCommentUpdates =
    "ALTER TABLE todo_comments ADD COLUMN updated_by_actor_id TEXT;\n"
    "ALTER TABLE todo_comments ADD COLUMN updated_at TEXT;\n"
    "UPDATE todo_comments SET updated_by_actor_id = author, "
    "updated_at = COALESCE(created_at, " NOW
    ") "
    "WHERE updated_by_actor_id IS NULL OR updated_at IS NULL;";

constexpr std::string_view kTodoExternalId =
    "ALTER TABLE todos ADD COLUMN external_id TEXT;\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_todos_project_external_id "
    "ON todos(project_id, external_id) WHERE external_id IS NOT NULL;";

#define FENCE_TRIGGER(table, event, when)                                   \
  "CREATE TRIGGER IF NOT EXISTS trg_" table "_reject_deleted_project_" when \
  "\n"                                                                      \
  "BEFORE " event " ON " table                                              \
  "\n"                                                                      \
  "FOR EACH ROW WHEN EXISTS (SELECT 1 FROM deleted_project_tombstones "     \
  "WHERE project_id = NEW.project_id)\n"                                    \
  "BEGIN\n"                                                                 \
  "  SELECT RAISE(ABORT, 'agent_channels_project_deleted');\n"              \
  "END;\n"
#define FENCE(table) \
  FENCE_TRIGGER(table, "INSERT", "insert") FENCE_TRIGGER(table, "UPDATE", "update")

constexpr std::string_view kDeletedProjectTombstones =
    "CREATE TABLE IF NOT EXISTS deleted_project_tombstones (\n"
    "  project_id INTEGER PRIMARY KEY CHECK (project_id > 0),\n"
    "  deleted_at TEXT NOT NULL DEFAULT " NOW
    "\n"
    ");\n" FENCE("shared_kv") FENCE("lock_leases") FENCE("timers") FENCE("scratchpad")
        FENCE("scratchpad_entry") FENCE("todos");

constexpr std::string_view kTimerDeliveryOutbox =
    "CREATE TABLE IF NOT EXISTS timer_delivery_outbox (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  timer_id INTEGER NOT NULL REFERENCES timers(id) ON DELETE CASCADE,\n"
    "  payload TEXT NOT NULL,\n"
    "  delivery_text TEXT,\n"
    "  status TEXT NOT NULL DEFAULT 'pending' "
    "CHECK (status IN ('pending', 'attempted', 'delivered', 'undelivered', 'uncertain')),\n"
    "  reason TEXT,\n"
    "  created_at TEXT NOT NULL DEFAULT " NOW
    "\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_timer_delivery_outbox_pending "
    "ON timer_delivery_outbox(status, id);\n"
    "CREATE INDEX IF NOT EXISTS idx_timer_delivery_outbox_timer "
    "ON timer_delivery_outbox(timer_id, status);";

constexpr std::string_view kTimersPendingIdIndex =
    "CREATE INDEX IF NOT EXISTS idx_timers_pending_id ON timers(id) WHERE " PENDING_TIMER ";";

constexpr std::string_view kDatabaseIdentity =
    "CREATE TABLE IF NOT EXISTS database_identity (\n"
    "  singleton INTEGER PRIMARY KEY CHECK (singleton = 1),\n"
    "  database_id TEXT NOT NULL,\n"
    "  clone_detection_token TEXT NOT NULL,\n"
    "  generation INTEGER NOT NULL CHECK (generation > 0),\n"
    "  CHECK (database_id <> clone_detection_token)\n"
    ");\n"
    "INSERT OR IGNORE INTO database_identity (singleton, database_id, clone_detection_token, "
    "generation) VALUES (1, " NEW_UUID ", " NEW_UUID ", 1);";

#define SYNC_COLUMNS(table)                                 \
  "ALTER TABLE " table                                      \
  " ADD COLUMN sync_id TEXT;\n"                             \
  "ALTER TABLE " table                                      \
  " ADD COLUMN sync_gen INTEGER NOT NULL DEFAULT 1;\n"      \
  "ALTER TABLE " table                                      \
  " ADD COLUMN synced_gen INTEGER NOT NULL DEFAULT 0;\n"    \
  "ALTER TABLE " table                                      \
  " ADD COLUMN sync_revision INTEGER NOT NULL DEFAULT 0;\n" \
  "UPDATE " table " SET sync_id = " NEW_UUID                \
  " WHERE sync_id IS NULL;\n"                               \
  "CREATE UNIQUE INDEX IF NOT EXISTS idx_" table "_sync_id ON " table "(sync_id);\n"

constexpr std::string_view kProjectSync =
    SYNC_COLUMNS("todos") SYNC_COLUMNS("todo_comments") SYNC_COLUMNS("scratchpad_entry")
    "ALTER TABLE scratchpad_entry ADD COLUMN sync_last_push_at INTEGER NOT NULL DEFAULT 0;\n"
    "CREATE TABLE IF NOT EXISTS sync_tombstones (\n"
    "  project_id INTEGER NOT NULL,\n"
    "  entity_kind TEXT NOT NULL,\n"
    "  sync_id TEXT NOT NULL,\n"
    "  sync_gen INTEGER NOT NULL,\n"
    "  synced_gen INTEGER NOT NULL,\n"
    "  sync_revision INTEGER NOT NULL,\n"
    "  todo_sync_id TEXT,\n"
    "  sync_last_push_at INTEGER NOT NULL DEFAULT 0,\n"
    "  PRIMARY KEY (project_id, entity_kind, sync_id)\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS sync_outbox (\n"
    "  sequence INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  project_id INTEGER NOT NULL,\n"
    "  entity_kind TEXT NOT NULL,\n"
    "  sync_id TEXT NOT NULL,\n"
    "  mutation_id TEXT NOT NULL UNIQUE,\n"
    "  original_create_id TEXT,\n"
    "  base_revision INTEGER NOT NULL,\n"
    "  prepared_gen INTEGER NOT NULL,\n"
    "  authority_id TEXT NOT NULL,\n"
    "  replica_id TEXT NOT NULL,\n"
    "  key_version INTEGER NOT NULL,\n"
    "  ciphertext BLOB NOT NULL,\n"
    "  kind TEXT NOT NULL,\n"
    "  todo_sync_id TEXT,\n"
    "  UNIQUE (project_id, entity_kind, sync_id)\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS sync_project_state (\n"
    "  project_id INTEGER PRIMARY KEY,\n"
    "  last_applied_sequence INTEGER NOT NULL DEFAULT 0,\n"
    "  pull_pending INTEGER NOT NULL DEFAULT 0\n"
    ");";

constexpr std::array<AgentChannelsMigration, 30> kMigrations = {{
    {1, "initial", kInitial},
    {2, "project_scope", kProjectScope},
    {3, "message_recipient", kMessageRecipient},
    {4, "shared_state_and_locks", kSharedStateAndLocks},
    {5, "timers", kTimers},
    {6, "file_watches", kFileWatches},
    {7, "output_watches", kOutputWatches},
    {8, "repeat_timers", kRepeatTimers},
    {9, "drop_legacy_process_owned_durables", kDropLegacyProcessOwnedDurables},
    {10, "topics_inbox", kTopicsInbox},
    {11, "drop_channels", kDropChannels},
    {12, "scratchpad", kScratchpad},
    {13, "scratchpad_archived", kScratchpadArchived},
    {14, "todos", kTodos},
    {15, "drop_removed_durables", kDropRemovedDurables},
    {16, "todo_blockers", kTodoBlockers},
    {17, "scratchpad_entry", kScratchpadEntry},
    {18, "timer_pause_resume", kTimerPauseResume},
    {19, "todo_completed_at", kTodoCompletedAt},
    {20, "record_tags", kRecordTags},
    {21, "todo_status", kTodoStatus},
    {22, "todo_drop_legacy_completed", kTodoDropLegacyCompleted},
    {23, "todo_in_progress_status", kTodoInProgressStatus},
    {24, "todo_comment_updates", kTodoCommentUpdates},
    {25, "todo_external_id", kTodoExternalId},
    {26, "deleted_project_tombstones", kDeletedProjectTombstones},
    {27, "timer_delivery_outbox", kTimerDeliveryOutbox},
    {28, "timers_pending_id_index", kTimersPendingIdIndex},
    {29, "database_identity", kDatabaseIdentity},
    {30, "project_sync", kProjectSync},
}};

}  // namespace

std::span<const AgentChannelsMigration> agent_channels_migrations() { return kMigrations; }

}  // namespace plax::agent_channels
