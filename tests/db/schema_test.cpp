// The main database as a new installation gets it: every table, column,
// index and trigger, the rows the migrations seed, and the rules the schema
// itself enforces.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "db/migration_runner.hpp"
#include "db/migrations/migration_list.hpp"
#include "db/open_database.hpp"
#include "db/schema_version.hpp"
#include "support/sqlite_checks.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

using sqlite::Connection;
using test::scalar;

// Every table of the main database with its columns in their final order.
const std::vector<std::pair<std::string, std::string>> kTables = {
    {"settings", "key value updated_at"},
    {"migrations", "version name applied_at"},
    {"projects",
     "id name path auto_start created_at yml_hash yml_needs_sync display_name editor "
     "notifications_enabled app_notifications_enabled position collapsed icon_color icon_initials "
     "section_order auto_trust_changes collapsed_section_kinds channel_notifications_enabled "
     "notification_level primary_project_id checkout_kind canonical_path "
     "icon_color_override_enabled icon_color_override icon_initials_override_enabled "
     "icon_initials_override project_metadata_json execution_profile_id execution_profile_source "
     "workspace_id"},
    {"workspaces", "id uuid name icon color position created_at updated_at"},
    {"project_environment_roots",
     "id project_id env_key root_kind target_root host_visible_root source created_at updated_at"},
    {"project_pipeline_steps", "id project_id position step_type config"},
    {"editors",
     "id identifier name app_identifier cli_command is_builtin display_order needs_terminal"},
    {"terminals", "id identifier name app_identifier cli_command is_builtin display_order"},
    {"processes",
     "id project_id name command working_dir auto_start auto_restart restart_when_changed env "
     "in_yml created_at trusted notifications_enabled position kind agent_tool_id "
     "skip_stop_confirm display_name osc_title_updates_enabled last_session_id notifications_muted "
     "notification_level parent_process_id lesser_used agent_tool_installation_id favorite "
     "resume_on_launch"},
    {"spawned_processes",
     "id pid pgid project_path process_name command spawned_at owner_pid process_id "
     "recovery_identity"},
    {"process_closures", "process_id root_process_id descendant_policy created_at"},
    {"process_mcp_input_policies", "process_id policy updated_at"},
    {"mcp_input_audit",
     "id target_process_id project_id surface actor_id actor_process_id delivery_id input_kind "
     "submit payload_prefix payload_length status bytes_delivered_at_least reason "
     "created_at_epoch_ms settled_at_epoch_ms"},
    {"mcp_sessions", "session_id project_id created_at"},
    {"command_trust_history",
     "id project_id process_name command working_dir auto_start auto_restart restart_when_changed "
     "env first_trusted_at last_trusted_at"},
    {"project_deletion_cleanup_intents", "project_id created_at"},
    {"project_deletion_cleanup_processes", "project_id process_id"},
    {"project_deletion_cleanup_spawned_processes", "project_id spawned_process_id"},
    {"project_deletion_cleanup_actors", "project_id actor_id"},
    {"project_deletion_cleanup_actor_blockers", "project_id actor_id blocking_process_id"},
    {"project_deletion_actor_cleanup_outbox", "actor_id generation created_at"},
    {"project_deletion_actor_cleanup_blockers", "actor_id blocking_process_id"},
    {"ordinary_process_deletion_intents",
     "process_id project_id project_path process_name process_kind in_yml remove_from_yml "
     "yml_removed runtime_cleanup_completed actor_cleanup_completed process_row_deleted created_at "
     "updated_at"},
    {"ordinary_process_deletion_spawned_processes", "process_id spawned_process_id"},
    {"ordinary_process_deletion_actors", "process_id actor_id"},
    {"ordinary_process_deletion_actor_blockers", "process_id actor_id blocking_process_id"},
    {"keybinding_overrides", "command_id key_combo is_disabled updated_at"},
    {"keybinding_override_order", "command_id updated_sequence"},
    {"keybinding_state", "singleton revision"},
    {"server_notifications", "id title body dismissed received_at dismissed_at"},
    {"agent_tools",
     "id name command default_args icon position created_at updated_at tool_type enabled "
     "headless_cmd prompt_mode tool_type_mode"},
    {"agent_tool_installations",
     "id agent_tool_id env_key command default_args enabled detected_version config_path "
     "health_status health_message last_checked_at created_at updated_at"},
    {"chat_sessions",
     "id project_id process_id title current_provider current_model cwd provider_sessions_json "
     "created_at updated_at"},
    {"chat_turns",
     "id chat_session_id turn_index provider model user_prompt assistant_text status started_at "
     "completed_at"},
    {"chat_events", "id chat_turn_id seq event_type payload_json created_at"},
    {"prompt_templates",
     "id project_id name description body last_selected created_at updated_at sync_id "
     "builtin_origin sync_gen synced_gen sync_revision sync_scope_id"},
    {"template_sync_outbox",
     "sequence scope_id sync_id mutation_id base_revision prepared_gen authority_id replica_id "
     "key_version ciphertext kind"},
    {"template_sync_tombstones",
     "scope_id sync_id sync_gen synced_gen sync_revision after_scope_id after_sync_id"},
    {"universal_provider_instances",
     "id project_id process_id display_name provider adapter_kind source_agent_tool_id "
     "source_agent_tool_name command default_args resolved_command env_json config_json "
     "capabilities_json created_at updated_at"},
    {"universal_threads",
     "id project_id process_id provider_instance_id title current_provider current_model cwd "
     "is_default status metadata_json created_at updated_at"},
    {"universal_provider_sessions",
     "id thread_id provider_instance_id provider_session_id metadata_json created_at updated_at"},
    {"universal_turns",
     "id thread_id turn_index provider_instance_id provider model user_prompt attachments_json "
     "assistant_text status started_at completed_at"},
    {"universal_events", "id turn_id seq event_type payload_json created_at"},
    {"universal_tool_calls",
     "id turn_id provider_tool_id name input_json status result_status result_output "
     "first_event_seq last_event_seq created_at updated_at"},
    {"universal_approval_requests",
     "id turn_id provider_request_id kind title body details_json tool_call_id status "
     "first_event_seq last_event_seq created_at updated_at"},
    {"universal_approval_decisions",
     "id request_id decision decided_by reason metadata_json created_at"},
    {"universal_permission_requests",
     "id approval_request_id project_id thread_id turn_id provider_instance_id provider "
     "provider_request_id capability action resource title body normalized_json "
     "provider_payload_json status first_event_seq last_event_seq created_at updated_at"},
    {"universal_permission_decisions",
     "id permission_request_id decision scope decided_by reason normalized_response_json "
     "provider_response_json created_at"},
    {"universal_permission_rules",
     "id project_id thread_id provider_instance_id capability action resource_pattern decision "
     "scope source_request_id enabled metadata_json created_at updated_at"},
    {"universal_permission_trace_events",
     "id permission_request_id turn_id event_seq event_type direction payload_json created_at"},
    {"routine_runs",
     "id routine_id routine_name source project_id entrypoint status input_json output_json error "
     "started_at completed_at routine_snapshot_json"},
    {"routine_steps", "id run_id step_index name status output error started_at completed_at"},
    {"routine_effects",
     "id run_id step_id step_index action canonical_op permission_slugs_json project_id actor_id "
     "dry_run read_only destructive open_world input_json output_json touched_entities_json "
     "emitted_events_json created_at"},
    {"routine_trust_history",
     "id routine_id source source_path source_sha256 imports_sha256 manifest_sha256 trusted_at"},
    {"routine_run_lifecycle",
     "run_id project_id saga_id client_request_id plan_id plan_sha256 mode state state_version "
     "recovery_action attempt_count redaction_version payload_bytes execution_started_at "
     "cancellation_requested_at cancellation_acknowledged_at cancellation_origin terminal_at "
     "project_name_at_start input_display_state progress_message completed_step_count "
     "total_step_count native_execution_count heartbeat_at last_error_code created_at updated_at"},
    {"routine_effect_lifecycle",
     "effect_id run_id stage_id parent_effect_id plan_operation_id idempotency_key effect_kind "
     "mutation_class status attempt_count plan_sha256 permission_resource_ids_json "
     "effective_limits_json external_identity_json reconcile_strategy error_code error_json "
     "reconciliation_json prepared_at started_at finished_at reconciled_at redaction_version"},
    {"routine_effect_attempts",
     "id effect_id attempt_no status executor_fence supervisor_json output_json error_json "
     "started_at finished_at"},
    {"routine_native_executions",
     "id run_id effect_id operation_id kind state display_json result_json redaction_version "
     "created_at updated_at"},
    {"routine_payload_metadata",
     "run_id owner_kind owner_id field_name classification original_bytes stored_bytes truncated "
     "redacted redaction_version redacted_fields_json"},
    {"routine_history_policies",
     "id project_id retention_days max_runs max_project_bytes max_total_bytes max_run_bytes "
     "max_input_bytes max_result_bytes max_error_bytes max_step_field_bytes max_effect_field_bytes "
     "max_journal_field_bytes max_steps_per_run max_effects_per_run created_at updated_at"},
    {"routine_history_usage",
     "run_id project_id input_bytes output_bytes error_bytes snapshot_bytes step_bytes "
     "effect_bytes journal_bytes total_bytes truncated_field_count redaction_version updated_at"},
    {"routine_history_maintenance",
     "id kind scope_json actor_id status deleted_runs deleted_steps deleted_effects "
     "deleted_journals protected_runs estimated_bytes error_json started_at completed_at"},
    {"routine_action_journals",
     "id journal_uuid run_id journal_key routine_id entrypoint action_kind plan_sha256 "
     "target_set_sha256 status recovery_policy context_json known_touched_entities_json "
     "last_error_json stage_schema_version created_at updated_at completed_at"},
    {"routine_action_stages",
     "id journal_id stage_key ordinal canonical_op status logical_idempotency_key "
     "reconcile_strategy attempt_count recovery_payload_json display_input_json "
     "external_identity_json result_json error_json intended_at started_at completed_at "
     "reconciled_at"},
    {"routine_target_locks",
     "id journal_id lock_key target_kind target_identity_sha256 status executor_token "
     "executor_fence acquired_at heartbeat_at lease_expires_at released_at release_reason"},
    {"routine_managed_projects",
     "project_id active_journal_id created_by_journal_uuid checkout_kind path_identity_sha256 "
     "state created_at updated_at"},
    {"cloud_sync_scopes",
     "id scope_kind project_family_id account_library_scope_key replica_id "
     "replica_registration_state server_replica_id registered_at revoked_at "
     "replica_registration_error cloud_authority_id link_state pull_cursor last_pull_at last_error "
     "created_at updated_at library_authority_id project_link_uuid project_registration_id "
     "project_recipient_id ack_cursor last_applied_sequence pull_pending"},
    {"cloud_sync_database_identity",
     "singleton database_id installation_id clone_detection_id generation created_at updated_at"},
    {"cloud_sync_authority_key_versions",
     "authority_id key_version lifecycle_state created_at updated_at"},
    {"cloud_sync_key_recipients",
     "authority_id recipient_key_id public_key_algorithm public_key_bytes lifecycle_state "
     "created_at updated_at"},
    {"cloud_sync_wrapped_key_envelopes",
     "authority_id key_version recipient_key_id envelope_format wrap_algorithm wrapped_key_bytes "
     "lifecycle_state created_at updated_at"},
    {"cloud_sync_account_library_active_generation", "id active_generation revision"},
    {"cloud_sync_account_library_registration_intents",
     "library_generation registration_id scope_id scope_key account_profile_id account_origin "
     "account_environment principal_id desktop_device_id session_generation "
     "device_authorization_version authority_id authority_type authority_role authority_lifecycle "
     "authority_lifecycle_version authority_authorization_version quota_class replica_id "
     "recipient_id public_key_algorithm public_key_format public_key_encoding public_key_version "
     "public_key_purpose public_key public_key_bytes public_key_fingerprint database_id "
     "installation_id main_clone_detection_id database_generation agent_database_id "
     "agent_clone_detection_token agent_database_generation attempt_count last_attempt_at "
     "next_attempt_at last_error_code request_sha256 authorization_digest created_at updated_at"},
    {"cloud_sync_account_library_registration_receipts",
     "library_generation receipt_id intent_registration_id attempted_registration_id "
     "canonical_registration_id request_registration_id_matches registered_at contract_version "
     "status authority_id authority_type authority_role authority_lifecycle_version "
     "authority_authorization_version project_membership_id membership_version principal_id "
     "desktop_device_id device_authorization_version replica_id replica_lifecycle replica_version "
     "recipient_id recipient_lifecycle public_key_algorithm public_key_format public_key_encoding "
     "public_key_version public_key_purpose public_key_fingerprint private_key_possession_proven "
     "trusted_device_approved capability_issued sync_enabled authority_version_matches "
     "device_version_matches replica_matches response_sha256 authorization_digest acknowledged_at"},
    {"cloud_sync_account_library_recipient_possession_states",
     "library_generation registration_receipt_id proof_id attempt_generation previous_proof_id "
     "state account_profile_id account_origin account_environment principal_id desktop_device_id "
     "historical_session_generation device_authorization_version canonical_registration_id "
     "attempted_registration_id registered_at authority_id authority_type authority_role "
     "authority_lifecycle authority_lifecycle_version authority_authorization_version scope_id "
     "scope_key replica_id replica_lifecycle replica_version recipient_id recipient_lifecycle "
     "public_key_algorithm public_key_format public_key_encoding public_key_version "
     "public_key_purpose public_key public_key_bytes public_key_fingerprint main_database_id "
     "main_installation_id main_clone_detection_id main_database_generation agent_database_id "
     "agent_clone_detection_token agent_database_generation registration_request_sha256 "
     "registration_response_sha256 registration_authorization_digest client_binding_digest "
     "create_request_sha256 server_origin server_environment server_ephemeral_public_key "
     "challenge_nonce challenge_issued_at challenge_expires_at transcript_sha256 "
     "create_response_sha256 last_error_code terminal_at generation_started_at updated_at"},
    {"cloud_sync_account_library_recipient_possession_receipts",
     "library_generation receipt_id registration_receipt_id proof_id attempt_generation "
     "previous_proof_id transcript_sha256 proof_mac_sha256 response_sha256 "
     "private_key_possession_proven trusted_device_approved envelope_eligible capability_issued "
     "production_transport_available sync_enabled can_sync_now proven_at acknowledged_at "
     "authorization_digest"},
    {"cloud_sync_account_library_detach_outbox",
     "operation_id library_generation reason local_account_step remote_state request_digest "
     "retry_count next_retry_at last_error_code remote_receipt_digest confirmed_at remote_attempt "
     "remote_expected_version remote_observed_version created_at updated_at"},
};

const std::set<std::string> kIndexes = {
    "idx_account_library_detach_outbox_due",
    "idx_account_library_recipient_possession_state_phase",
    "idx_account_library_registration_retry",
    "idx_agent_tool_installations_agent_tool_id",
    "idx_agent_tool_installations_env_key_enabled",
    "idx_chat_events_turn_seq",
    "idx_chat_sessions_project_id",
    "idx_chat_turns_session_turn",
    "idx_cloud_sync_authority_key_versions_one_active",
    "idx_cloud_sync_authority_key_versions_one_pending",
    "idx_cloud_sync_key_recipients_lifecycle",
    "idx_cloud_sync_scopes_account_library",
    "idx_cloud_sync_scopes_authority",
    "idx_cloud_sync_scopes_project_family",
    "idx_cloud_sync_scopes_project_link",
    "idx_cloud_sync_scopes_replica_id",
    "idx_cloud_sync_wrapped_key_envelopes_recipient",
    "idx_command_trust_history_project_variant",
    "idx_keybinding_overrides_key_combo",
    "idx_mcp_input_audit_created",
    "idx_mcp_input_audit_target_id",
    "idx_mcp_sessions_created_at",
    "idx_ordinary_process_deletion_actor_blockers_process",
    "idx_ordinary_process_deletion_intents_project",
    "idx_process_closures_root",
    "idx_processes_project_name_command_unique",
    "idx_processes_project_name",
    "idx_processes_project",
    "idx_project_environment_roots_project",
    "idx_projects_canonical_path",
    "idx_projects_path",
    "idx_projects_primary_project_id",
    "idx_projects_workspace_position",
    "idx_prompt_templates_builtin_origin",
    "idx_prompt_templates_global_name",
    "idx_prompt_templates_last_selected",
    "idx_prompt_templates_project_id",
    "idx_prompt_templates_project_name",
    "idx_prompt_templates_sync_id",
    "idx_routine_action_journals_run",
    "idx_routine_action_journals_status",
    "idx_routine_action_journals_target",
    "idx_routine_action_stages_order",
    "idx_routine_action_stages_status",
    "idx_routine_effect_lifecycle_run_op",
    "idx_routine_effect_lifecycle_stage",
    "idx_routine_effect_lifecycle_status",
    "idx_routine_effects_id_run",
    "idx_routine_effects_project",
    "idx_routine_effects_run_step",
    "idx_routine_history_maintenance_status",
    "idx_routine_history_policies_global",
    "idx_routine_history_policies_project",
    "idx_routine_history_usage_project_bytes",
    "idx_routine_history_usage_project_updated",
    "idx_routine_native_executions_effect",
    "idx_routine_native_executions_run",
    "idx_routine_payload_metadata_run",
    "idx_routine_run_lifecycle_plan",
    "idx_routine_run_lifecycle_project_state",
    "idx_routine_run_lifecycle_state",
    "idx_routine_runs_project_id_desc",
    "idx_routine_runs_project_routine",
    "idx_routine_target_locks_active_key",
    "idx_routine_target_locks_journal",
    "idx_routine_trust_history_lookup",
    "idx_server_notifications_dismissed",
    "idx_spawned_processes_owner_pid",
    "idx_spawned_processes_pgid",
    "idx_spawned_processes_pid",
    "idx_spawned_processes_process_id",
    "idx_universal_approval_decisions_request",
    "idx_universal_approval_requests_status",
    "idx_universal_approval_requests_turn",
    "idx_universal_events_turn_seq",
    "idx_universal_permission_decisions_request",
    "idx_universal_permission_requests_capability",
    "idx_universal_permission_requests_project",
    "idx_universal_permission_requests_status",
    "idx_universal_permission_requests_thread",
    "idx_universal_permission_requests_turn",
    "idx_universal_permission_rules_project",
    "idx_universal_permission_rules_provider",
    "idx_universal_permission_rules_thread",
    "idx_universal_permission_trace_request",
    "idx_universal_permission_trace_turn",
    "idx_universal_provider_instances_process",
    "idx_universal_provider_instances_project",
    "idx_universal_provider_sessions_thread",
    "idx_universal_threads_default_process",
    "idx_universal_threads_process",
    "idx_universal_threads_project",
    "idx_universal_tool_calls_turn",
    "idx_universal_turns_thread_turn",
    "idx_workspaces_position",
};

const std::set<std::string> kTriggers = {
    "trg_ordinary_process_deletion_intents_validate_insert",
    "trg_ordinary_process_deletion_intents_validate_yml_update",
    "trg_projects_workspace_default_after_insert",
    "trg_projects_workspace_validate_insert",
    "trg_projects_workspace_validate_update",
    "trg_routine_action_journals_same_run_update",
    "trg_routine_action_stages_same_run_update",
    "trg_routine_effect_attempts_same_run_update",
    "trg_routine_effect_lifecycle_same_run_insert",
    "trg_routine_effect_lifecycle_same_run_update",
    "trg_routine_effects_lifecycle_same_run_update",
    "trg_routine_effects_native_same_run_update",
    "trg_routine_native_executions_same_run_insert",
    "trg_routine_native_executions_same_run_update",
    "trg_workspaces_restrict_project_delete",
};

std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<std::string> strings(Connection& db, std::string_view sql,
                                 const std::string& arg = {}) {
  auto rows =
      arg.empty()
          ? db.query_all(sql, [](const sqlite::Statement& r) { return r.column<std::string>(0); })
          : db.query_all(
                sql, [](const sqlite::Statement& r) { return r.column<std::string>(0); }, arg);
  EXPECT_TRUE(rows) << sql << ": " << rows.error().message;
  return rows ? *rows : std::vector<std::string>{};
}

std::string text(Connection& db, std::string_view sql) {
  auto value = db.query_scalar<std::string>(sql);
  EXPECT_TRUE(value) << sql << ": " << value.error().message;
  return value ? *value : std::string{};
}

const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

class NewDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_main_database(dir_ / "plax.db");
    ASSERT_TRUE(opened) << opened.error().message;
    db_ = std::move(*opened);
    testing::internal::CaptureStderr();
    auto ran = run_pending(db_);
    output_ = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ran) << ran.error().display();
    applied_ = *ran;
  }

  test::TempDir dir_;
  Connection db_;
  std::vector<std::string> applied_;
  std::string output_;
};

TEST_F(NewDatabaseTest, ReachesVersion129WithEveryTableAndColumn) {
  ASSERT_FALSE(applied_.empty());
  EXPECT_EQ(applied_.size(), main_database_migrations().size());
  EXPECT_EQ(applied_.back(), "129_legacy_focus_shortcuts (v129)");
  EXPECT_EQ(current_schema_version(db_), 129u);

  std::set<std::string> expected_tables;
  for (const auto& [table, columns] : kTables) {
    expected_tables.insert(table);
    EXPECT_EQ(strings(db_, "SELECT name FROM pragma_table_info(?1) ORDER BY cid", table),
              split_words(columns))
        << "columns of " << table;
  }
  auto tables = strings(db_,
                        "SELECT name FROM sqlite_master WHERE type = 'table'"
                        " AND name NOT LIKE 'sqlite_%' ORDER BY name");
  EXPECT_EQ(std::set<std::string>(tables.begin(), tables.end()), expected_tables);

  auto indexes = strings(db_,
                         "SELECT name FROM sqlite_master WHERE type = 'index'"
                         " AND name NOT LIKE 'sqlite_autoindex_%'");
  EXPECT_EQ(std::set<std::string>(indexes.begin(), indexes.end()), kIndexes);
  auto triggers = strings(db_, "SELECT name FROM sqlite_master WHERE type = 'trigger'");
  EXPECT_EQ(std::set<std::string>(triggers.begin(), triggers.end()), kTriggers);
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

TEST_F(NewDatabaseTest, PartialAndExpressionIndexesHaveTheirShape) {
  struct Case {
    std::string index;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {"idx_projects_canonical_path", "WHERE canonical_path IS NOT NULL"},
      {"idx_processes_project_name_command_unique", "WHERE kind = 'command'"},
      {"idx_prompt_templates_global_name", "lower(name)"},
      {"idx_prompt_templates_sync_id", "WHERE sync_id IS NOT NULL"},
      {"idx_routine_history_policies_global", "((1)) WHERE project_id IS NULL"},
      {"idx_routine_target_locks_active_key", "WHERE released_at IS NULL"},
      {"idx_routine_native_executions_effect", "WHERE effect_id IS NOT NULL"},
      {"idx_universal_threads_default_process", "WHERE is_default = 1"},
      {"idx_cloud_sync_scopes_project_link",
       "WHERE scope_kind = 'project' AND project_link_uuid IS NOT NULL"},
      {"idx_cloud_sync_authority_key_versions_one_active", "WHERE lifecycle_state = 'active'"},
      {"idx_mcp_input_audit_target_id", "(target_process_id, id DESC)"},
  };
  for (const Case& c : cases) {
    auto sql =
        strings(db_, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1", c.index);
    ASSERT_EQ(sql.size(), 1u) << c.index;
    EXPECT_NE(sql[0].find(c.fragment), std::string::npos) << c.index << ": " << sql[0];
  }
}

// Entries whose effect an earlier entry of the same run already produced.
TEST_F(NewDatabaseTest, RecordsTheRepairEntriesWithoutRunningThem) {
  std::set<int> recorded;
  std::set<int> ran;
  std::istringstream lines(output_);
  const std::regex recorded_line(
      R"(^\[Migrations\] Migration (\d+): \S+ - already applied \(schema matches\), recording$)");
  const std::regex ran_line(R"(^\[Migrations\] Running migration (\d+): \S+$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, recorded_line)) recorded.insert(std::stoi(m[1]));
    if (std::regex_match(line, m, ran_line)) ran.insert(std::stoi(m[1]));
  }
  EXPECT_EQ(recorded, (std::set<int>{56, 59, 68, 69, 70, 71, 72, 73, 78, 80, 87, 101, 102}));
  EXPECT_EQ(recorded.size() + ran.size(), applied_.size());
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM migrations"), static_cast<int64_t>(applied_.size()));
}

TEST_F(NewDatabaseTest, SecondRunAppliesNothing) {
  auto schema =
      strings(db_, "SELECT type || name || COALESCE(sql, '') FROM sqlite_master ORDER BY 1");
  testing::internal::CaptureStderr();
  auto again = run_pending(db_);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(strings(db_, "SELECT type || name || COALESCE(sql, '') FROM sqlite_master ORDER BY 1"),
            schema);
}

TEST_F(NewDatabaseTest, SeedsTheBuiltInRows) {
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM editors WHERE is_builtin = 1"), 14);
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM terminals WHERE is_builtin = 1"), 8);

  // The default workspace and the setting that names it.
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM workspaces"), 1);
  EXPECT_EQ(
      text(db_, "SELECT name || '|' || icon || '|' || color || '|' || position FROM workspaces"),
      "Default Workspace|DW|slate|0");
  EXPECT_TRUE(std::regex_match(text(db_, "SELECT uuid FROM workspaces"), kUuidV4));
  EXPECT_EQ(text(db_, "SELECT value FROM settings WHERE key = 'default_workspace_id'"),
            text(db_, "SELECT CAST(id AS TEXT) FROM workspaces"));

  // Built-in templates carry their origin and fixed sync id; nothing else does.
  EXPECT_EQ(strings(db_,
                    "SELECT name || '|' || builtin_origin || '|' || sync_id FROM prompt_templates"
                    " WHERE project_id IS NULL ORDER BY id"),
            (std::vector<std::string>{
                "Explore Plax MCP|plax:builtin:prompt-template:explore-plax-mcp|"
                "c350fb2c-a36f-4021-a2c5-20cd75fe4423",
                "Review with Plax agents|plax:builtin:prompt-template:review-with-plax-agents|"
                "53a557b4-ac9f-4e6a-a30e-55e69f6849e2",
                "Save to scratchpad|plax:builtin:prompt-template:save-to-scratchpad|"
                "6bcabef5-cad1-4877-a4fa-da34f90da39e",
                "Turn findings into todos|plax:builtin:prompt-template:turn-findings-into-todos|"
                "3eb17584-e327-4b47-8ccb-68a97bbbe59d",
                "Monitor agents|plax:builtin:prompt-template:monitor-agents|"
                "e62e6780-5977-4360-993b-85829f56fbc7",
                "Spec review|plax:builtin:prompt-template:spec-review|"
                "caceade8-499e-4787-8322-c1c87620b372",
            }));
  EXPECT_EQ(scalar(db_,
                   "SELECT count(*) FROM prompt_templates WHERE sync_gen = 1 AND synced_gen = 0"
                   " AND sync_revision = 0 AND sync_scope_id IS NULL"),
            6);

  // Seeded agent tools in order; the tools that existed when installations
  // appeared got one each under the default environment key.
  EXPECT_EQ(strings(db_,
                    "SELECT name || '|' || command || '|' || tool_type || '|' || position"
                    " FROM agent_tools ORDER BY position"),
            (std::vector<std::string>{"Gemini|gemini|gemini|0", "OpenCode|opencode|generic|1",
                                      "Copilot|copilot|copilot|2", "Kimi|kimi|kimi|3",
                                      "Antigravity|agy|antigravity|4", "Muse|muse|muse|5"}));
  EXPECT_EQ(
      strings(
          db_,
          "SELECT t.name || '|' || i.env_key || '|' || i.command FROM agent_tool_installations i"
          " JOIN agent_tools t ON t.id = i.agent_tool_id ORDER BY t.position"),
      (std::vector<std::string>{"Gemini|windows|gemini", "OpenCode|windows|opencode",
                                "Copilot|windows|copilot", "Kimi|windows|kimi"}));

  EXPECT_EQ(text(db_, "SELECT singleton || '|' || revision FROM keybinding_state"), "1|0");
  // A fresh installation keeps no legacy focus shortcut.
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM keybinding_overrides"), 0);
  EXPECT_EQ(text(db_,
                 "SELECT id || '|' || COALESCE(active_generation, 'null') || '|' || revision"
                 " FROM cloud_sync_account_library_active_generation"),
            "1|null|0");
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM routine_history_policies WHERE project_id IS NULL"),
            1);
}

}  // namespace
}  // namespace plax
