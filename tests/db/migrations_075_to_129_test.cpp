// Migrations 75 to 129 on databases that existed before them: data that an
// older installation holds must come through, and a migration that meets an
// incompatible schema must fail as a whole.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "db/migration_runner.hpp"
#include "db/migrations/migration_list.hpp"
#include "db/open_database.hpp"
#include "db/schema_checks.hpp"
#include "db/schema_version.hpp"
#include "support/sqlite_checks.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

using sqlite::Connection;
using test::scalar;
using test::strings;

const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

/// The migration table up to and including `last`.
std::vector<MigrationEntry> through(uint32_t last) {
  std::vector<MigrationEntry> entries;
  for (const MigrationEntry& entry : main_database_migrations()) {
    if (entry.version <= last) entries.push_back(entry);
  }
  return entries;
}

std::string text(Connection& db, std::string_view sql) {
  auto value = db.query_scalar<std::string>(sql);
  EXPECT_TRUE(value) << sql << ": " << value.error().message;
  return value ? *value : std::string{};
}

/// A database file that is migrated in steps, reopened between them as a
/// later start of the program would.
class OlderDatabase : public ::testing::Test {
 protected:
  Connection open() {
    auto opened = open_main_database(dir_ / "plax.db");
    EXPECT_TRUE(opened) << opened.error().message;
    return opened ? std::move(*opened) : Connection{};
  }

  MigrationRunResult run(Connection& db, std::span<const MigrationEntry> entries) {
    testing::internal::CaptureStderr();
    auto result = run_pending(db, entries);
    output_ = testing::internal::GetCapturedStderr();
    return result;
  }

  /// A connection to the file migrated up to `last`.
  Connection at_version(uint32_t last) {
    Connection db = open();
    auto entries = through(last);
    auto ran = run(db, entries);
    EXPECT_TRUE(ran) << ran.error().display();
    return db;
  }

  /// Reopens the file and runs every pending migration, as a new start does.
  MigrationRunResult upgrade() {
    Connection db = open();
    return run(db, main_database_migrations());
  }

  void exec(Connection& db, std::string_view sql) {
    auto done = db.exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

  test::TempDir dir_;
  std::string output_;
};

TEST_F(OlderDatabase, WorkspacesGatherEveryProjectIntoTheNewDefault) {
  {
    Connection db = at_version(85);
    exec(db,
         "INSERT INTO projects (name, path) VALUES ('a', '/a'), ('b', '/b');"
         "INSERT INTO settings (key, value) VALUES ('default_workspace_id', '99')");
  }
  ASSERT_TRUE(upgrade());
  Connection db = open();
  EXPECT_EQ(strings(db,
                    "SELECT id || '|' || name || '|' || icon || '|' || color || '|' || position"
                    " FROM workspaces"),
            std::vector<std::string>{"1|Default Workspace|DW|slate|0"});
  EXPECT_TRUE(std::regex_match(text(db, "SELECT uuid FROM workspaces"), kUuidV4));
  // A setting that names no workspace is replaced, not trusted.
  EXPECT_EQ(text(db, "SELECT value FROM settings WHERE key = 'default_workspace_id'"), "1");
  EXPECT_EQ(strings(db, "SELECT path || '|' || workspace_id FROM projects ORDER BY id"),
            (std::vector<std::string>{"/a|1", "/b|1"}));
  EXPECT_TRUE(default_workspace_setting_valid(db));
  EXPECT_NE(output_.find("Migration 87: workspaces_invariants_repair - already applied"),
            std::string::npos);
}

// A database on which the workspace migration was recorded without all of
// its effect gets every invariant back from the repair.
TEST_F(OlderDatabase, WorkspaceRepairRestoresTheInvariants) {
  struct Case {
    std::string setting;
    std::string repaired;
  };
  const std::vector<Case> cases = {
      {"+2", "2"},               // a plus sign before an existing id keeps that workspace
      {"002", "2"},              // so do leading zeros
      {" 2", "1"},               // anything else falls back to the first workspace
      {"two", "1"}, {"7", "1"},  // canonical, but no such workspace
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    test::TempDir dir;
    auto opened = open_main_database(dir / "plax.db");
    ASSERT_TRUE(opened);
    Connection db = std::move(*opened);
    auto first = run(db, through(86));
    ASSERT_TRUE(first) << first.error().display();
    exec(db,
         "INSERT INTO workspaces (uuid, name, position) VALUES ('w2', 'Second', 1000);"
         "INSERT INTO projects (name, path) VALUES ('a', '/a'), ('b', '/b');"
         "DROP TRIGGER trg_projects_workspace_validate_update;"
         "UPDATE projects SET workspace_id = 77 WHERE path = '/b';"
         "DROP INDEX idx_workspaces_position;");
    ASSERT_TRUE(
        db.execute("UPDATE settings SET value = ?1 WHERE key = 'default_workspace_id'", c.setting));

    auto repaired = run(db, main_database_migrations());
    ASSERT_TRUE(repaired) << repaired.error().display();
    EXPECT_NE(output_.find("Running migration 87: workspaces_invariants_repair"),
              std::string::npos);
    EXPECT_EQ(text(db, "SELECT value FROM settings WHERE key = 'default_workspace_id'"),
              c.repaired);
    EXPECT_EQ(strings(db, "SELECT path || '|' || workspace_id FROM projects ORDER BY id"),
              (std::vector<std::string>{"/a|1", "/b|" + c.repaired}));
    EXPECT_TRUE(index_exists(db, "idx_workspaces_position"));
    EXPECT_FALSE(db.exec("UPDATE projects SET workspace_id = 77"));
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM temp.sqlite_master"), 0);
  }
}

// The lifecycle table exactly as the routine recovery migration declares it.
constexpr std::string_view kLifecycleTable = R"sql(
CREATE TABLE routine_run_lifecycle (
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
    progress_message TEXT,
    completed_step_count INTEGER NOT NULL DEFAULT 0 CHECK (completed_step_count >= 0),
    total_step_count INTEGER,
    native_execution_count INTEGER NOT NULL DEFAULT 0 CHECK (native_execution_count >= 0),
    heartbeat_at TEXT,
    last_error_code TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
)
)sql";

std::string with(std::string_view base, std::string_view from, std::string_view to) {
  std::string sql(base);
  auto at = sql.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) sql.replace(at, from.size(), to);
  return sql;
}

// CREATE TABLE IF NOT EXISTS keeps whatever lifecycle table is already there;
// only its assertions stop an incompatible one from being taken over.
TEST_F(OlderDatabase, RoutineRecoveryRejectsAnIncompatibleLifecycleTableAsAWhole) {
  struct Case {
    const char* name;
    std::string table;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"the declared shape", std::string(kLifecycleTable), true},
      {"a CHECK on state",
       with(kLifecycleTable, "state TEXT NOT NULL,",
            "state TEXT NOT NULL CHECK (state IN ('running', 'done')),"),
       false},
      {"saga_id not unique",
       with(kLifecycleTable, "saga_id TEXT NOT NULL UNIQUE", "saga_id TEXT NOT NULL"), false},
      {"a key from project_id",
       with(kLifecycleTable, "project_id INTEGER NOT NULL,",
            "project_id INTEGER NOT NULL REFERENCES projects(id),"),
       false},
      {"another default", with(kLifecycleTable, "DEFAULT 'none'", "DEFAULT 'retry'"), false},
      {"a missing column", with(kLifecycleTable, "    heartbeat_at TEXT,\n", ""), false},
      {"a composite primary key",
       with(with(kLifecycleTable,
                 "run_id INTEGER PRIMARY KEY REFERENCES routine_runs(id) ON DELETE CASCADE",
                 "run_id INTEGER NOT NULL REFERENCES routine_runs(id) ON DELETE CASCADE"),
            "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP\n",
            "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (run_id, "
            "project_id)\n"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto opened = open_main_database(dir / "plax.db");
    ASSERT_TRUE(opened);
    Connection db = std::move(*opened);
    ASSERT_TRUE(run(db, through(87)));
    exec(db, c.table);

    auto result = run(db, main_database_migrations());
    if (c.accepted) {
      EXPECT_TRUE(result) << result.error().display();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), MigrationError::Kind::Failed);
    EXPECT_EQ(result.error().version(), 88u);
    EXPECT_NE(result.error().display().find(
                  "Migration 88 (routine_recovery_core) failed: CHECK constraint failed"),
              std::string::npos)
        << result.error().display();
    EXPECT_EQ(current_schema_version(db), 87u);
    EXPECT_FALSE(table_exists(db, "routine_action_journals"));
    EXPECT_FALSE(trigger_exists(db, "trg_routine_effect_lifecycle_same_run_insert"));
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM temp.sqlite_master"), 0);
    EXPECT_TRUE(db.is_autocommit());
  }
}

// An existing installation keeps the focus shortcuts it was used to, without
// taking a key combination or a command that the user already set.
TEST_F(OlderDatabase, LegacyFocusShortcutsAreKeptForExistingInstalls) {
  struct Case {
    const char* name;
    const char* setup;
    std::vector<std::string> overrides;  // command|combo|disabled|sequence, by command
    int64_t revision;
  };
  const std::vector<Case> cases = {
      {"user bound another command to Ctrl+ArrowLeft",
       "INSERT INTO keybinding_overrides (command_id, key_combo) VALUES ('custom.left', "
       "'Ctrl+ArrowLeft')",
       {"custom.left|Ctrl+ArrowLeft|0|0", "focus.terminal|Ctrl+ArrowRight|0|1"},
       1},
      {"user already set focus.sidebar",
       "UPDATE keybinding_state SET revision = 4;"
       "INSERT INTO keybinding_overrides (command_id, key_combo, is_disabled) VALUES "
       "('focus.sidebar', '', 1);"
       "INSERT INTO keybinding_override_order VALUES ('focus.sidebar', 4)",
       {"focus.sidebar||1|4", "focus.terminal|Ctrl+ArrowRight|0|5"},
       5},
      {"a disabled override does not hold its combination",
       "INSERT INTO keybinding_overrides (command_id, key_combo, is_disabled) VALUES ('x', "
       "'Ctrl+ArrowLeft', 1)",
       {"focus.sidebar|Ctrl+ArrowLeft|0|1", "focus.terminal|Ctrl+ArrowRight|0|1",
        "x|Ctrl+ArrowLeft|1|0"},
       1},
      {"nothing to keep",
       "DELETE FROM keybinding_state",
       {"focus.sidebar|Ctrl+ArrowLeft|0|1", "focus.terminal|Ctrl+ArrowRight|0|1"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    {
      auto opened = open_main_database(dir / "plax.db");
      ASSERT_TRUE(opened);
      ASSERT_TRUE(run(*opened, through(102)));
      exec(*opened, c.setup);
    }
    auto reopened = open_main_database(dir / "plax.db");
    ASSERT_TRUE(reopened);
    Connection db = std::move(*reopened);
    auto result = run(db, main_database_migrations());
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, (std::vector<std::string>{"126_process_mcp_input_policies (v126)",
                                                 "127_mcp_input_audit (v127)",
                                                 "129_legacy_focus_shortcuts (v129)"}));
    EXPECT_EQ(strings(db,
                      "SELECT o.command_id || '|' || o.key_combo || '|' || o.is_disabled || '|' ||"
                      " COALESCE(r.updated_sequence, 0) FROM keybinding_overrides o"
                      " LEFT JOIN keybinding_override_order r ON r.command_id = o.command_id"
                      " ORDER BY o.command_id"),
              c.overrides);
    EXPECT_EQ(scalar(db, "SELECT revision FROM keybinding_state WHERE singleton = 1"), c.revision);
    for (const std::string& stamp :
         strings(db,
                 "SELECT updated_at FROM keybinding_overrides WHERE command_id LIKE 'focus.%'"
                 " AND is_disabled = 0")) {
      EXPECT_TRUE(
          std::regex_match(stamp, std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)")))
          << stamp;
    }
  }
}

TEST_F(OlderDatabase, PreReleaseNumberingIsRefusedEndToEnd) {
  {
    Connection db = at_version(102);
    exec(db, "INSERT INTO migrations (version, name) VALUES (110, 'template_sync_engine')");
  }
  auto result = upgrade();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "this database was created by a pre-release Cloud Sync build; delete its app-data "
            "directory");
  Connection db = open();
  EXPECT_FALSE(table_exists(db, "process_mcp_input_policies"));
}

TEST_F(OlderDatabase, CloudSyncRecognisesUneditedBuiltInTemplates) {
  {
    Connection db = at_version(99);
    exec(db,
         "UPDATE prompt_templates SET body = replace(body, char(10), char(13) || char(10))"
         " WHERE name = 'Explore Plax MCP';"
         "UPDATE prompt_templates SET body = body || ' Keep it short.' WHERE name = 'Save to "
         "scratchpad';"
         "INSERT INTO projects (name, path) VALUES ('p', '/p');"
         "INSERT INTO prompt_templates (project_id, name, description, body)"
         " SELECT 1, name, description, body FROM prompt_templates WHERE name = 'Monitor agents';"
         "INSERT INTO prompt_templates (name, body) VALUES ('Mine', 'My own text')");
  }
  ASSERT_TRUE(upgrade());
  Connection db = open();
  EXPECT_EQ(strings(db,
                    "SELECT COALESCE(project_id, 0) || '|' || name || '|' ||"
                    " COALESCE(builtin_origin, '-') FROM prompt_templates ORDER BY id"),
            (std::vector<std::string>{
                "0|Explore Plax MCP|plax:builtin:prompt-template:explore-plax-mcp",
                "0|Review with Plax agents|plax:builtin:prompt-template:review-with-plax-agents",
                "0|Save to scratchpad|-",
                "0|Turn findings into todos|plax:builtin:prompt-template:turn-findings-into-todos",
                "0|Monitor agents|plax:builtin:prompt-template:monitor-agents",
                "0|Spec review|plax:builtin:prompt-template:spec-review",
                "1|Monitor agents|-",
                "0|Mine|-",
            }));
  EXPECT_EQ(text(db, "SELECT sync_id FROM prompt_templates WHERE name = 'Explore Plax MCP'"),
            "c350fb2c-a36f-4021-a2c5-20cd75fe4423");
  for (const std::string& id :
       strings(db, "SELECT sync_id FROM prompt_templates WHERE builtin_origin IS NULL")) {
    EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
  }
  EXPECT_EQ(scalar(db, "SELECT count(DISTINCT sync_id) FROM prompt_templates"), 8);
}

// Databases that ran the earlier form of the cloud sync migration get the
// project links, then a compaction that restarts template sync.
TEST_F(OlderDatabase, EarlierCloudSyncFormIsCompacted) {
  {
    Connection db = at_version(99);
    exec(db,
         "ALTER TABLE prompt_templates ADD COLUMN sync_id TEXT;"
         "ALTER TABLE prompt_templates ADD COLUMN builtin_origin TEXT;"
         "UPDATE prompt_templates SET sync_id = 'old-' || id;"
         "UPDATE prompt_templates SET builtin_origin = "
         "'plax:builtin:prompt-template:explore-plax-mcp'"
         " WHERE name = 'Explore Plax MCP';"
         "INSERT INTO projects (name, path) VALUES ('p', '/p');"
         "INSERT INTO prompt_templates (project_id, name, body, sync_id, builtin_origin)"
         " VALUES (1, 'Spec review', 'x', 'old-p', 'plax:builtin:prompt-template:spec-review');"
         "CREATE TABLE cloud_sync_scopes (id INTEGER PRIMARY KEY AUTOINCREMENT, scope_kind TEXT "
         "NOT NULL,"
         " project_family_id INTEGER, account_library_scope_key TEXT, replica_id TEXT NOT NULL,"
         " created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT"
         " CURRENT_TIMESTAMP);"
         "INSERT INTO cloud_sync_scopes (scope_kind, project_family_id, replica_id) VALUES "
         "('project', 1, 'r');"
         "CREATE TABLE prompt_template_sync_outbox_bindings (template_id INTEGER NOT NULL"
         " REFERENCES prompt_templates(id), scope_id INTEGER NOT NULL REFERENCES "
         "cloud_sync_scopes(id));"
         "INSERT INTO prompt_template_sync_outbox_bindings VALUES (1, 1);"
         "INSERT INTO migrations (version, name) VALUES (100, 'cloud_sync')");
  }
  auto result = upgrade();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, (std::vector<std::string>{
                         "101_project_sync (v101)", "102_cloud_sync_compact (v102)",
                         "126_process_mcp_input_policies (v126)", "127_mcp_input_audit (v127)",
                         "129_legacy_focus_shortcuts (v129)"}));
  Connection db = open();
  EXPECT_FALSE(table_exists(db, "prompt_template_sync_outbox_bindings"));
  EXPECT_TRUE(table_exists(db, "template_sync_outbox"));
  EXPECT_TRUE(table_exists(db, "template_sync_tombstones"));
  EXPECT_TRUE(index_exists(db, "idx_cloud_sync_scopes_project_link"));
  EXPECT_EQ(text(db,
                 "SELECT group_concat(name, ' ') FROM pragma_table_info('cloud_sync_scopes')"
                 " WHERE cid >= 7"),
            "library_authority_id project_link_uuid project_registration_id project_recipient_id"
            " ack_cursor last_applied_sequence pull_pending");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM prompt_templates WHERE sync_id LIKE 'old-%'"), 0);
  EXPECT_EQ(scalar(db,
                   "SELECT count(*) FROM prompt_templates WHERE sync_gen = 1 AND synced_gen = 0"
                   " AND sync_revision = 0 AND sync_scope_id IS NULL"),
            scalar(db, "SELECT count(*) FROM prompt_templates"));
  EXPECT_EQ(text(db, "SELECT sync_id FROM prompt_templates WHERE name = 'Explore Plax MCP'"),
            "c350fb2c-a36f-4021-a2c5-20cd75fe4423");
  EXPECT_EQ(scalar(db, "SELECT builtin_origin IS NULL FROM prompt_templates WHERE project_id = 1"),
            1);
  EXPECT_TRUE(std::regex_match(
      text(db, "SELECT sync_id FROM prompt_templates WHERE project_id = 1"), kUuidV4));
}

TEST_F(OlderDatabase, AgentToolsAndSettingsOfOlderInstallsAreCarriedOver) {
  {
    Connection db = at_version(81);
    exec(db,
         "INSERT INTO agent_tools (name, command, default_args, enabled) VALUES ('Mine', 'mytool', "
         "'--x', 0);"
         "INSERT INTO agent_tools (name, command, icon) VALUES ('Gravity', 'agy', '');"
         "INSERT INTO agent_tools (name, command, icon) VALUES ('Mused', 'muse', 'custom');"
         "INSERT INTO settings (key, value) VALUES ('summarizer_model', ' gpt-5-codex' || "
         "char(10))");
  }
  ASSERT_TRUE(upgrade());
  Connection db = open();
  EXPECT_EQ(text(db,
                 "SELECT env_key || '|' || i.command || '|' || i.default_args || '|' || i.enabled"
                 " FROM agent_tool_installations i JOIN agent_tools t ON t.id = i.agent_tool_id"
                 " WHERE t.name = 'Mine'"),
            "windows|mytool|--x|0");
  // Generic rows of a built-in command are promoted instead of getting a twin.
  EXPECT_EQ(strings(db,
                    "SELECT name || '|' || tool_type || '|' || icon FROM agent_tools"
                    " WHERE command IN ('agy', 'muse') ORDER BY id"),
            (std::vector<std::string>{"Gravity|antigravity|antigravity", "Mused|muse|custom"}));
  EXPECT_EQ(text(db, "SELECT value FROM settings WHERE key = 'summarizer_model'"), "gpt-5.6-luna");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM keybinding_state"), 1);
}

}  // namespace
}  // namespace plax
