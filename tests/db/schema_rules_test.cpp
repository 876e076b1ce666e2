// Rules that the main database schema enforces by itself once every
// migration has run: triggers, checks, unique indexes and delete actions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/migration_runner.hpp"
#include "db/open_database.hpp"
#include "support/sqlite_checks.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

using sqlite::Connection;
using test::scalar;

class NewDatabaseRules : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_main_database(dir_ / "plax.db");
    ASSERT_TRUE(opened) << opened.error().message;
    db_ = std::move(*opened);
    testing::internal::CaptureStderr();
    auto ran = run_pending(db_);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ran) << ran.error().display();
  }

  test::TempDir dir_;
  Connection db_;
};

// One statement against the migrated schema and what the schema must answer.
struct RuleCase {
  const char* name;
  const char* sql;
  const char* error;            // a fragment of the expected error, or nullptr when it must succeed
  const char* check = nullptr;  // a query that must answer 1 after a success
};

const RuleCase kRuleCases[] = {
    {"project without a workspace joins the default one",
     "INSERT INTO projects (name, path) VALUES ('q', '/q')", nullptr,
     "SELECT workspace_id = 1 FROM projects WHERE path = '/q'"},
    {"project without a workspace and a non-canonical setting joins the first one",
     "INSERT INTO workspaces (uuid, name, position) VALUES ('u2', 'Second', -1);"
     "UPDATE settings SET value = '01' WHERE key = 'default_workspace_id';"
     "INSERT INTO projects (name, path) VALUES ('q', '/q')",
     nullptr, "SELECT workspace_id = 2 FROM projects WHERE path = '/q'"},
    {"project in a missing workspace",
     "INSERT INTO projects (name, path, workspace_id) VALUES ('q', '/q', 99)",
     "invalid project workspace_id"},
    {"project moved to workspace 0", "UPDATE projects SET workspace_id = 0",
     "invalid project workspace_id"},
    {"deleting a workspace that has projects", "DELETE FROM workspaces",
     "cannot delete workspace with projects"},
    {"deleting an empty workspace",
     "INSERT INTO workspaces (uuid, name) VALUES ('u2', 'Empty'); DELETE FROM workspaces WHERE "
     "uuid = 'u2'",
     nullptr, "SELECT count(*) = 1 FROM workspaces"},
    {"second command process with one name",
     "INSERT INTO processes (project_id, name, command) VALUES (1, 'web', 'other')", "UNIQUE"},
    {"terminal sharing a command's name",
     "INSERT INTO processes (project_id, name, command, kind) VALUES (1, 'web', 'sh', 'terminal')",
     nullptr},
    {"deleting a process clears its side rows",
     "INSERT INTO process_closures VALUES (1, 1, 'keep_descendants', datetime('now'));"
     "INSERT INTO process_mcp_input_policies (process_id, policy) VALUES (1, 'deny_mcp');"
     "INSERT INTO mcp_input_audit (target_process_id, project_id, actor_id, input_kind, submit,"
     " payload_prefix, payload_length, status, created_at_epoch_ms) VALUES (1, 1, 'a', 'raw', 0, "
     "x'', 3,"
     " 'delivered', 0);"
     "INSERT INTO spawned_processes (pid, project_path, process_name, command, process_id)"
     " VALUES (10, '/p', 'web', 'npm start', 1);"
     "DELETE FROM processes WHERE id = 1",
     nullptr,
     "SELECT (SELECT count(*) FROM process_closures) + (SELECT count(*) FROM "
     "process_mcp_input_policies)"
     " + (SELECT count(*) FROM mcp_input_audit) = 0 AND (SELECT process_id IS NULL FROM "
     "spawned_processes)"},
    {"unknown input policy",
     "INSERT INTO process_mcp_input_policies (process_id, policy) VALUES (1, 'anyone')", "CHECK"},
    {"audit prefix above 4096 bytes",
     "INSERT INTO mcp_input_audit (target_process_id, project_id, actor_id, input_kind, submit,"
     " payload_prefix, payload_length, status, created_at_epoch_ms) VALUES (1, 1, 'a', 'message', "
     "1,"
     " zeroblob(5000), 5000, 'attempted', 0)",
     "CHECK"},
    {"audit length below its prefix",
     "INSERT INTO mcp_input_audit (target_process_id, project_id, actor_id, input_kind, submit,"
     " payload_prefix, payload_length, status, created_at_epoch_ms) VALUES (1, 1, 'a', 'message', "
     "1,"
     " x'616263', 2, 'attempted', 0)",
     "CHECK"},
    {"ordinary deletion without YAML clean-up",
     "INSERT INTO ordinary_process_deletion_intents (process_id, project_id, project_path, "
     "process_name,"
     " process_kind, in_yml) VALUES (5, 1, '/p', 'web', 'command', 1)",
     "ordinary process deletion requires pending or completed YAML cleanup"},
    {"ordinary deletion cascades to its actors and blockers",
     "INSERT INTO ordinary_process_deletion_intents (process_id, project_id, project_path, "
     "process_name,"
     " process_kind, in_yml, remove_from_yml) VALUES (5, 1, '/p', 'web', 'command', 1, 1);"
     "INSERT INTO ordinary_process_deletion_actors VALUES (5, 'actor');"
     "INSERT INTO ordinary_process_deletion_actor_blockers VALUES (5, 'actor', 7);"
     "DELETE FROM ordinary_process_deletion_intents",
     nullptr, "SELECT count(*) = 0 FROM ordinary_process_deletion_actor_blockers"},
    {"second default thread of a process",
     "INSERT INTO universal_provider_instances (id, project_id, process_id, display_name, "
     "provider, command,"
     " resolved_command) VALUES ('pi', 1, 'proc', 'Agent', 'prov', 'cmd', 'cmd');"
     "INSERT INTO universal_threads (id, project_id, process_id, provider_instance_id, "
     "current_provider, cwd,"
     " is_default) VALUES ('t1', 1, 'proc', 'pi', 'prov', '/p', 1), ('t2', 1, 'proc', 'pi', "
     "'prov', '/p', 1)",
     "UNIQUE"},
    {"provider instance still used by a thread",
     "INSERT INTO universal_provider_instances (id, project_id, process_id, display_name, "
     "provider, command,"
     " resolved_command) VALUES ('pi', 1, 'proc', 'Agent', 'prov', 'cmd', 'cmd');"
     "INSERT INTO universal_threads (id, project_id, process_id, provider_instance_id, "
     "current_provider, cwd)"
     " VALUES ('t1', 1, 'proc', 'pi', 'prov', '/p');"
     "DELETE FROM universal_provider_instances",
     "FOREIGN KEY"},
    {"effect lifecycle in another run than its effect",
     "INSERT INTO routine_effect_lifecycle (effect_id, run_id, plan_operation_id, idempotency_key,"
     " effect_kind, mutation_class, status, plan_sha256, reconcile_strategy, redaction_version)"
     " VALUES (1, 2, 'op', 'k', 'host', 'database', 'planned', 'h', 'none', 1)",
     "routine effect lifecycle run ownership mismatch"},
    {"effect moved away from its lifecycle's run",
     "INSERT INTO routine_effect_lifecycle (effect_id, run_id, plan_operation_id, idempotency_key,"
     " effect_kind, mutation_class, status, plan_sha256, reconcile_strategy, redaction_version)"
     " VALUES (1, 1, 'op', 'k', 'host', 'database', 'planned', 'h', 'none', 1);"
     "UPDATE routine_effects SET run_id = 2 WHERE id = 1",
     "routine effect parent run ownership mismatch"},
    {"native execution of an effect of another run",
     "INSERT INTO routine_native_executions (run_id, effect_id, kind, state, display_json,"
     " redaction_version) VALUES (2, 1, 'k', 's', '{}', 1)",
     "routine native execution run ownership mismatch"},
    {"stage moved to a journal of another run",
     "INSERT INTO routine_action_journals (journal_uuid, run_id, journal_key, routine_id, "
     "entrypoint,"
     " action_kind, plan_sha256, target_set_sha256, status, recovery_policy) VALUES"
     " ('j1', 1, 'a', 'r', 'main', 'worktrees.create', 'h', 't', 'running', 'resume'),"
     " ('j2', 2, 'a', 'r', 'main', 'worktrees.create', 'h', 't', 'running', 'resume');"
     "INSERT INTO routine_action_stages (journal_id, stage_key, ordinal, canonical_op, status,"
     " logical_idempotency_key, reconcile_strategy) VALUES (1, 's', 0, 'op', 'pending', 'lk', "
     "'none');"
     "INSERT INTO routine_effect_lifecycle (effect_id, run_id, stage_id, plan_operation_id,"
     " idempotency_key, effect_kind, mutation_class, status, plan_sha256, reconcile_strategy,"
     " redaction_version) VALUES (1, 1, 1, 'op', 'k', 'host', 'database', 'planned', 'h', 'none', "
     "1);"
     "UPDATE routine_action_stages SET journal_id = 2",
     "routine action stage run ownership mismatch"},
    {"journal with an active lock cannot go",
     "INSERT INTO routine_action_journals (journal_uuid, run_id, journal_key, routine_id, "
     "entrypoint,"
     " action_kind, plan_sha256, target_set_sha256, status, recovery_policy) VALUES"
     " ('j1', 1, 'a', 'r', 'main', 'worktrees.create', 'h', 't', 'running', 'resume');"
     "INSERT INTO routine_target_locks (journal_id, lock_key, target_kind, target_identity_sha256, "
     "status)"
     " VALUES (1, 'key', 'kind', 'h', 'reserved');"
     "DELETE FROM routine_runs WHERE id = 1",
     "FOREIGN KEY"},
    {"lifecycle JSON column holding an array",
     "INSERT INTO routine_native_executions (run_id, kind, state, display_json, redaction_version)"
     " VALUES (1, 'k', 's', '[]', 1)",
     "CHECK"},
    {"lifecycle JSON column holding no JSON",
     "INSERT INTO routine_native_executions (run_id, kind, state, display_json, redaction_version)"
     " VALUES (1, 'k', 's', 'not json', 1)",
     "CHECK"},
    {"progress message of 2049 bytes",
     "INSERT INTO routine_run_lifecycle (run_id, project_id, saga_id, client_request_id, plan_id,"
     " plan_sha256, mode, state, redaction_version, progress_message) VALUES (1, 1, 's', 'c', 'p', "
     "'h',"
     " 'm', 'running', 1, printf('%.2049c', 'x'))",
     "CHECK"},
    {"second global history policy",
     "INSERT INTO routine_history_policies (retention_days, max_runs, max_project_bytes, "
     "max_run_bytes,"
     " max_input_bytes, max_result_bytes, max_error_bytes, max_step_field_bytes, "
     "max_effect_field_bytes,"
     " max_journal_field_bytes, max_steps_per_run, max_effects_per_run)"
     " VALUES (1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1)",
     "UNIQUE"},
    {"project scope with an account library key",
     "INSERT INTO cloud_sync_scopes (scope_kind, project_family_id, account_library_scope_key, "
     "replica_id)"
     " VALUES ('project', 1, 'lib', 'r')",
     "CHECK"},
    {"second active key version of one authority",
     "INSERT INTO cloud_sync_authority_key_versions (authority_id, key_version, lifecycle_state) "
     "VALUES"
     " ('0e2f7d6a-1b2c-4d3e-8f40-123456789abc', 1, 'active'),"
     " ('0e2f7d6a-1b2c-4d3e-8f40-123456789abc', 2, 'active')",
     "UNIQUE"},
    {"authority id in upper case",
     "INSERT INTO cloud_sync_authority_key_versions (authority_id, key_version, lifecycle_state) "
     "VALUES"
     " ('0E2F7D6A-1B2C-4D3E-8F40-123456789ABC', 1, 'retired')",
     "CHECK"},
    {"authority id of another UUID version",
     "INSERT INTO cloud_sync_authority_key_versions (authority_id, key_version, lifecycle_state) "
     "VALUES"
     " ('0e2f7d6a-1b2c-1d3e-8f40-123456789abc', 1, 'retired')",
     "CHECK"},
    {"database identity other than the singleton",
     "INSERT INTO cloud_sync_database_identity (singleton, database_id, installation_id,"
     " clone_detection_id) VALUES (2, 'd', 'i', 'c')",
     "CHECK"},
    {"two global templates differing only in case",
     "INSERT INTO prompt_templates (name, body) VALUES ('explore plax mcp', 'x')", "UNIQUE"},
    {"deleting a keybinding override removes its order row",
     "INSERT INTO keybinding_overrides (command_id, key_combo) VALUES ('a', 'Ctrl+A');"
     "INSERT INTO keybinding_override_order VALUES ('a', 1);"
     "DELETE FROM keybinding_overrides",
     nullptr, "SELECT count(*) = 0 FROM keybinding_override_order"},
};

TEST_F(NewDatabaseRules, SchemaRulesHoldOnTheMigratedDatabase) {
  ASSERT_TRUE(
      db_.exec("INSERT INTO projects (name, path) VALUES ('p', '/p');"
               "INSERT INTO processes (project_id, name, command) VALUES (1, 'web', 'npm start');"
               "INSERT INTO routine_runs (routine_id, routine_name, source, project_id, entrypoint,"
               " status, input_json) VALUES ('r', 'r', 's', 1, 'main', 'running', '{}'),"
               " ('r', 'r', 's', 1, 'main', 'running', '{}');"
               "INSERT INTO routine_effects (run_id, action, canonical_op, permission_slugs_json,"
               " input_json) VALUES (1, 'a', 'op', '[]', '{}')"));
  for (const RuleCase& c : kRuleCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_.exec("SAVEPOINT rule_case"));
    auto done = db_.exec(c.sql);
    if (c.error == nullptr) {
      EXPECT_TRUE(done) << done.error().message;
      if (done && c.check != nullptr) {
        EXPECT_EQ(scalar(db_, c.check), 1);
      }
    } else {
      ASSERT_FALSE(done);
      EXPECT_NE(done.error().message.find(c.error), std::string::npos) << done.error().message;
    }
    ASSERT_TRUE(db_.exec("ROLLBACK TO rule_case; RELEASE rule_case"));
  }
}

// A complete account library registration, from intent to detachment, so
// that every state-dependent rule of these tables is exercised by a valid row.
constexpr std::string_view kRegistrationIntent =
    "INSERT INTO cloud_sync_account_library_registration_intents (library_generation,"
    " registration_id, scope_id, scope_key, account_profile_id, account_origin, "
    "account_environment,"
    " principal_id, desktop_device_id, session_generation, device_authorization_version, "
    "authority_id,"
    " authority_type, authority_role, authority_lifecycle, authority_lifecycle_version,"
    " authority_authorization_version, quota_class, replica_id, recipient_id, public_key_algorithm,"
    " public_key_format, public_key_encoding, public_key_version, public_key_purpose, public_key,"
    " public_key_bytes, public_key_fingerprint, database_id, installation_id, "
    "main_clone_detection_id,"
    " database_generation, agent_database_id, agent_clone_detection_token, "
    "agent_database_generation,"
    " request_sha256, authorization_digest, created_at, updated_at) VALUES (1,"
    " '11111111-2222-4333-8444-555555555555', 1, 'lib', 'inst', ?1, ?2, 'principal', 'device', 0, "
    "1,"
    " 'authority', 'account_library', 'owner', 'active', 1, 1, 'free', 'replica', 'recipient', "
    "'x25519',"
    " 'raw-32-bytes', 'base64url-no-pad', 1, 'plax.cloud-sync.device-key-wrap.v1',"
    " 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA_', zeroblob(32), 'sha256:' || printf('%.64c', "
    "'a'),"
    " 'db', 'inst', 'clone', 0, 'agent-db', 'agent-token', 1, zeroblob(32), zeroblob(32), "
    "1750000000,"
    " 1750000000)";

constexpr std::string_view kRegistrationReceipt =
    "INSERT INTO cloud_sync_account_library_registration_receipts (library_generation, receipt_id,"
    " intent_registration_id, attempted_registration_id, canonical_registration_id,"
    " request_registration_id_matches, registered_at, contract_version, status, authority_id,"
    " authority_type, authority_role, authority_lifecycle_version, authority_authorization_version,"
    " principal_id, desktop_device_id, device_authorization_version, replica_id, replica_lifecycle,"
    " replica_version, recipient_id, recipient_lifecycle, public_key_algorithm, public_key_format,"
    " public_key_encoding, public_key_version, public_key_purpose, public_key_fingerprint,"
    " private_key_possession_proven, trusted_device_approved, capability_issued, sync_enabled,"
    " authority_version_matches, device_version_matches, replica_matches, response_sha256,"
    " authorization_digest, acknowledged_at) VALUES (1, 'receipt', "
    "'11111111-2222-4333-8444-555555555555',"
    " '11111111-2222-4333-8444-555555555555', '11111111-2222-4333-8444-555555555555', 1,"
    " '2025-06-15T12:00:00Z', 1, 'metadata_registered', 'authority', 'account_library', 'owner', "
    "1, 1,"
    " 'principal', 'device', 1, 'replica', 'active', 1, 'recipient', 'active', 'x25519', "
    "'raw-32-bytes',"
    " 'base64url-no-pad', 1, 'plax.cloud-sync.device-key-wrap.v1', 'fingerprint', 0, 0, 0, 0, 1, "
    "1, 1,"
    " zeroblob(32), zeroblob(32), 1750000000)";

// ?1 origin, ?2 environment, ?3 state, ?4 server origin, ?5 terminal time.
constexpr std::string_view kPossessionState =
    "INSERT INTO cloud_sync_account_library_recipient_possession_states (library_generation,"
    " registration_receipt_id, proof_id, attempt_generation, state, account_profile_id, "
    "account_origin,"
    " account_environment, principal_id, desktop_device_id, historical_session_generation,"
    " device_authorization_version, canonical_registration_id, attempted_registration_id, "
    "registered_at,"
    " authority_id, authority_type, authority_role, authority_lifecycle, "
    "authority_lifecycle_version,"
    " authority_authorization_version, scope_id, scope_key, replica_id, replica_lifecycle,"
    " replica_version, recipient_id, recipient_lifecycle, public_key_algorithm, public_key_format,"
    " public_key_encoding, public_key_version, public_key_purpose, public_key, public_key_bytes,"
    " public_key_fingerprint, main_database_id, main_installation_id, main_clone_detection_id,"
    " main_database_generation, agent_database_id, agent_clone_detection_token,"
    " agent_database_generation, registration_request_sha256, registration_response_sha256,"
    " registration_authorization_digest, client_binding_digest, create_request_sha256, "
    "server_origin,"
    " last_error_code, terminal_at, generation_started_at, updated_at) VALUES (1, 'receipt',"
    " '99999999-8888-4777-a666-555555555555', 1, ?3, 'inst', ?1, ?2, 'principal', 'device', 0, 1,"
    " '11111111-2222-4333-8444-555555555555', '11111111-2222-4333-8444-555555555555',"
    " '2025-06-15T12:00:00Z', 'authority', 'account_library', 'owner', 'active', 1, 1, 1, 'lib',"
    " 'replica', 'active', 1, 'recipient', 'active', 'x25519', 'raw-32-bytes', 'base64url-no-pad', "
    "1,"
    " 'plax.cloud-sync.device-key-wrap.v1', 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA_', "
    "zeroblob(32),"
    " 'sha256:' || printf('%.64c', 'a'), 'db', 'inst', 'clone', 0, 'agent-db', 'agent-token', 1,"
    " zeroblob(32), zeroblob(32), zeroblob(32), zeroblob(32), zeroblob(32), ?4,"
    " CASE WHEN ?3 = 'known_expired' THEN 'proof_expired' END, ?5, 1750000000, 1750000000)";

TEST_F(NewDatabaseRules, AccountLibraryRecordsAcceptAValidRegistrationAndRejectBrokenOnes) {
  const std::string https = "https://accounts.example.test";
  ASSERT_TRUE(
      db_.exec("INSERT INTO cloud_sync_scopes (scope_kind, account_library_scope_key, replica_id)"
               " VALUES ('account_library', 'lib', 'r-1')"));

  struct OriginCase {
    std::string origin;
    std::string environment;
    bool accepted;
  };
  const std::vector<OriginCase> origins = {
      {"https://accounts.example.test/path", "staging-v1", false},
      {"https://Accounts.example.test", "staging-v1", false},
      {"ftp://accounts.example.test", "local-v1", false},
      {"http://127.0.0.1:8080", "staging-v1", false},
      {"http://[::1]:8080", "local-v1", true},
  };
  for (const OriginCase& c : origins) {
    SCOPED_TRACE(c.origin);
    ASSERT_TRUE(db_.exec("SAVEPOINT origin"));
    EXPECT_EQ(db_.execute(kRegistrationIntent, c.origin, c.environment).has_value(), c.accepted);
    ASSERT_TRUE(db_.exec("ROLLBACK TO origin; RELEASE origin"));
  }

  auto intent = db_.execute(kRegistrationIntent, https, std::string("production-v1"));
  ASSERT_TRUE(intent) << intent.error().message;
  auto receipt = db_.execute(kRegistrationReceipt);
  ASSERT_TRUE(receipt) << receipt.error().message;

  // A staged proof carries no server field; a known-expired one has ended.
  ASSERT_TRUE(db_.exec("SAVEPOINT proof"));
  EXPECT_FALSE(db_.execute(kPossessionState, https, std::string("production-v1"),
                           std::string("staged"), https, nullptr));
  ASSERT_TRUE(db_.exec("ROLLBACK TO proof; RELEASE proof"));
  ASSERT_TRUE(db_.exec("SAVEPOINT proof"));
  EXPECT_FALSE(db_.execute(kPossessionState, https, std::string("production-v1"),
                           std::string("known_expired"), nullptr, nullptr));
  ASSERT_TRUE(db_.exec("ROLLBACK TO proof; RELEASE proof"));
  auto expired = db_.execute(kPossessionState, https, std::string("production-v1"),
                             std::string("known_expired"), nullptr, int64_t{1750000100});
  EXPECT_TRUE(expired) << expired.error().message;
  ASSERT_TRUE(db_.exec("DELETE FROM cloud_sync_account_library_recipient_possession_states"));
  auto staged = db_.execute(kPossessionState, https, std::string("production-v1"),
                            std::string("staged"), nullptr, nullptr);
  EXPECT_TRUE(staged) << staged.error().message;

  auto proven = db_.exec(
      "INSERT INTO cloud_sync_account_library_recipient_possession_receipts (library_generation,"
      " receipt_id, registration_receipt_id, proof_id, attempt_generation, transcript_sha256,"
      " proof_mac_sha256, response_sha256, private_key_possession_proven, trusted_device_approved,"
      " envelope_eligible, capability_issued, production_transport_available, sync_enabled,"
      " can_sync_now, proven_at, acknowledged_at, authorization_digest) VALUES (1, 'possession',"
      " 'receipt', 'proof', 1, zeroblob(32), zeroblob(32), zeroblob(32), 1, 0, 0, 0, 0, 0, 0,"
      " 1750000000, 1750000001, zeroblob(32));"
      "UPDATE cloud_sync_account_library_active_generation SET active_generation = 1, revision = 1;"
      "INSERT INTO cloud_sync_account_library_detach_outbox (operation_id, library_generation, "
      "reason,"
      " local_account_step, remote_state, request_digest, created_at, updated_at) VALUES"
      " ('aaaaaaaa-bbbb-4ccc-bddd-eeeeeeeeeeee', 1, 'user_unlink', 'pending', 'pending', "
      "zeroblob(32),"
      " 1750000000, 1750000000)");
  EXPECT_TRUE(proven) << proven.error().message;
  EXPECT_FALSE(
      db_.exec("UPDATE cloud_sync_account_library_detach_outbox SET remote_state = 'confirmed'"));
  EXPECT_FALSE(
      db_.exec("UPDATE cloud_sync_account_library_active_generation SET active_generation = 2"));
}
}  // namespace
}  // namespace plax
