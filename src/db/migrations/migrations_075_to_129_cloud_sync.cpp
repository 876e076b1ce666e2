// Schema of the cloud sync store: scopes, keys, the account library
// registration records and the template sync bookkeeping.

#include "db/migrations/migrations_075_to_129_sql.hpp"

// Column rules that recur across the cloud sync tables.
#define HEX "[0-9a-f]"
#define HEX4 HEX HEX HEX HEX
// A lower-case UUID version 4: every position is matched by its own class.
#define UUID_V4(col)                                                                             \
  "(" col " GLOB '" HEX4 HEX4 "-" HEX4 "-4" HEX HEX HEX "-[89ab]" HEX HEX HEX "-" HEX4 HEX4 HEX4 \
  "')"
#define BASE64URL_43(col) \
  "(length(CAST(" col " AS BLOB)) = 43 AND " col " NOT GLOB '*[^A-Za-z0-9_-]*')"
#define BYTES_32(col) "(typeof(" col ") = 'blob' AND length(" col ") = 32)"
#define SHA256_TEXT(col)                                                                      \
  "(length(CAST(" col " AS BLOB)) = 71 AND substr(" col ", 1, 7) = 'sha256:' AND substr(" col \
  ", 8) NOT GLOB '*[^0-9a-f]*')"
#define TIME_TEXT(col) \
  "(length(CAST(" col " AS BLOB)) BETWEEN 20 AND 40 AND julianday(" col ") IS NOT NULL)"
// An origin has no path: nothing after the host part may be a slash.
#define ORIGIN(col)                                                                         \
  "(length(CAST(" col " AS BLOB)) BETWEEN 8 AND 256 AND " col " = lower(" col ") AND (" col \
  " GLOB 'https://?*' OR " col " GLOB 'http://?*') AND " col                                \
  " NOT GLOB '*[^]a-z0-9.:/[-]*' AND instr(substr(" col ", instr(" col ", '://') + 3), '/') = 0)"
#define EPOCH(col) "(" col " BETWEEN 1704067200 AND 7258118400)"
// The fixed purpose label of device key wrapping, the same on the wire.
#define DEVICE_KEY_WRAP_PURPOSE "'plax.cloud-sync.device-key-wrap.v1'"
// Server fields that are absent (NULL) or that describe a received challenge.
#define NO_CHALLENGE                                                                             \
  "(server_ephemeral_public_key IS NULL AND challenge_nonce IS NULL AND challenge_issued_at IS " \
  "NULL AND challenge_expires_at IS NULL AND transcript_sha256 IS NULL AND "                     \
  "create_response_sha256 IS NULL AND server_origin IS NULL AND server_environment IS NULL)"
#define CHALLENGE                                                                           \
  "server_origin = account_origin AND server_environment = account_environment AND "        \
  "server_ephemeral_public_key IS NOT NULL AND challenge_nonce IS NOT NULL AND "            \
  "challenge_issued_at BETWEEN 1704067200 AND 7258118100 AND challenge_expires_at = "       \
  "challenge_issued_at + 300 AND transcript_sha256 IS NOT NULL AND create_response_sha256 " \
  "IS NOT NULL"

// Template sync tables, shared by the current form of migration 100 and by
// the compaction of databases that ran its earlier form.
#define TEMPLATE_SYNC_TABLES                                                 \
  "\n"                                                                       \
  "CREATE TABLE IF NOT EXISTS template_sync_tombstones (\n"                  \
  "    scope_id INTEGER NOT NULL REFERENCES cloud_sync_scopes(id),\n"        \
  "    sync_id TEXT NOT NULL,\n"                                             \
  "    sync_gen INTEGER NOT NULL,\n"                                         \
  "    synced_gen INTEGER NOT NULL DEFAULT 0,\n"                             \
  "    sync_revision INTEGER NOT NULL DEFAULT 0,\n"                          \
  "    after_scope_id INTEGER,\n"                                            \
  "    after_sync_id TEXT,\n"                                                \
  "    PRIMARY KEY (scope_id, sync_id)\n"                                    \
  ");\n"                                                                     \
  "CREATE TABLE IF NOT EXISTS template_sync_outbox (\n"                      \
  "    sequence INTEGER PRIMARY KEY AUTOINCREMENT,\n"                        \
  "    scope_id INTEGER NOT NULL REFERENCES cloud_sync_scopes(id),\n"        \
  "    sync_id TEXT NOT NULL,\n"                                             \
  "    mutation_id TEXT NOT NULL UNIQUE,\n"                                  \
  "    base_revision INTEGER NOT NULL,\n"                                    \
  "    prepared_gen INTEGER NOT NULL,\n"                                     \
  "    authority_id TEXT NOT NULL,\n"                                        \
  "    replica_id TEXT NOT NULL,\n"                                          \
  "    key_version INTEGER NOT NULL,\n"                                      \
  "    ciphertext BLOB NOT NULL,\n"                                          \
  "    kind TEXT NOT NULL CHECK (kind IN ('create', 'update', 'delete')),\n" \
  "    UNIQUE (scope_id, sync_id)\n"                                         \
  ");\n"

#define TEMPLATE_SYNC_COLUMNS                                                           \
  "\n"                                                                                  \
  "ALTER TABLE prompt_templates ADD COLUMN sync_gen INTEGER NOT NULL DEFAULT 1;\n"      \
  "ALTER TABLE prompt_templates ADD COLUMN synced_gen INTEGER NOT NULL DEFAULT 0;\n"    \
  "ALTER TABLE prompt_templates ADD COLUMN sync_revision INTEGER NOT NULL DEFAULT 0;\n" \
  "ALTER TABLE prompt_templates ADD COLUMN sync_scope_id INTEGER;\n"

namespace plax::migration_sql {

std::string_view cloud_sync() {
  return R"sql(
ALTER TABLE prompt_templates ADD COLUMN sync_id TEXT;
ALTER TABLE prompt_templates ADD COLUMN builtin_origin TEXT;
UPDATE prompt_templates SET sync_id = )sql" PLAX_SQL_RANDOM_UUID_V4 R"sql( WHERE sync_id IS NULL;

-- A global template still carrying a built-in text (line endings aside) is
-- that built-in; an edited copy is the user's own.
UPDATE prompt_templates
SET builtin_origin = (
    SELECT b.column4 FROM ()sql" PLAX_BUILTIN_TEMPLATE_VALUES R"sql() b
    WHERE b.column1 = replace(prompt_templates.name, char(13) || char(10), char(10))
      AND b.column2 = replace(prompt_templates.description, char(13) || char(10), char(10))
      AND b.column3 = replace(prompt_templates.body, char(13) || char(10), char(10)))
WHERE project_id IS NULL AND builtin_origin IS NULL;

CREATE UNIQUE INDEX IF NOT EXISTS idx_prompt_templates_sync_id
    ON prompt_templates(sync_id) WHERE sync_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_prompt_templates_builtin_origin
    ON prompt_templates(builtin_origin) WHERE builtin_origin IS NOT NULL;

CREATE TABLE IF NOT EXISTS cloud_sync_scopes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    scope_kind TEXT NOT NULL CHECK (scope_kind IN ('project', 'account_library')),
    project_family_id INTEGER,
    account_library_scope_key TEXT,
    replica_id TEXT NOT NULL,
    replica_registration_state TEXT NOT NULL DEFAULT 'unregistered' CHECK (replica_registration_state IN ('unregistered', 'registering', 'registered', 'revoked', 'error')),
    server_replica_id TEXT,
    registered_at TEXT,
    revoked_at TEXT,
    replica_registration_error TEXT,
    cloud_authority_id TEXT,
    link_state TEXT NOT NULL DEFAULT 'unlinked' CHECK (link_state IN ('unlinked', 'linking', 'linked', 'paused', 'error')),
    pull_cursor TEXT,
    last_pull_at TEXT,
    last_error TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    library_authority_id TEXT,
    project_link_uuid TEXT,
    project_registration_id TEXT,
    project_recipient_id TEXT,
    ack_cursor TEXT,
    last_applied_sequence INTEGER NOT NULL DEFAULT 0,
    pull_pending INTEGER NOT NULL DEFAULT 0,
    CHECK ((scope_kind = 'project' AND project_family_id IS NOT NULL AND project_family_id > 0 AND account_library_scope_key IS NULL) OR (scope_kind = 'account_library' AND project_family_id IS NULL AND account_library_scope_key IS NOT NULL AND length(account_library_scope_key) > 0))
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_cloud_sync_scopes_account_library
    ON cloud_sync_scopes(account_library_scope_key) WHERE scope_kind = 'account_library';
CREATE INDEX IF NOT EXISTS idx_cloud_sync_scopes_authority
    ON cloud_sync_scopes(cloud_authority_id) WHERE cloud_authority_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_cloud_sync_scopes_project_family
    ON cloud_sync_scopes(project_family_id) WHERE scope_kind = 'project';
CREATE UNIQUE INDEX IF NOT EXISTS idx_cloud_sync_scopes_project_link
    ON cloud_sync_scopes(library_authority_id, project_link_uuid)
    WHERE scope_kind = 'project' AND project_link_uuid IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_cloud_sync_scopes_replica_id ON cloud_sync_scopes(replica_id);

CREATE TABLE IF NOT EXISTS cloud_sync_database_identity (
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
    database_id TEXT NOT NULL,
    installation_id TEXT NOT NULL,
    clone_detection_id TEXT NOT NULL,
    generation INTEGER NOT NULL DEFAULT 0 CHECK (generation >= 0),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS cloud_sync_authority_key_versions (
    authority_id TEXT NOT NULL CHECK )sql" UUID_V4("authority_id") R"sql(,
    key_version INTEGER NOT NULL CHECK (key_version BETWEEN 1 AND 4294967295),
    lifecycle_state TEXT NOT NULL CHECK (lifecycle_state IN ('pending', 'active', 'retired', 'revoked')),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (authority_id, key_version)
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_cloud_sync_authority_key_versions_one_active
    ON cloud_sync_authority_key_versions(authority_id) WHERE lifecycle_state = 'active';
CREATE UNIQUE INDEX IF NOT EXISTS idx_cloud_sync_authority_key_versions_one_pending
    ON cloud_sync_authority_key_versions(authority_id) WHERE lifecycle_state = 'pending';

CREATE TABLE IF NOT EXISTS cloud_sync_key_recipients (
    authority_id TEXT NOT NULL CHECK )sql" UUID_V4("authority_id") R"sql(,
    recipient_key_id TEXT NOT NULL CHECK )sql" UUID_V4("recipient_key_id") R"sql(,
    public_key_algorithm TEXT NOT NULL CHECK (length(public_key_algorithm) BETWEEN 1 AND 128 AND public_key_algorithm = trim(public_key_algorithm) AND public_key_algorithm = lower(public_key_algorithm)),
    public_key_bytes BLOB NOT NULL CHECK (length(public_key_bytes) > 0),
    lifecycle_state TEXT NOT NULL DEFAULT 'active' CHECK (lifecycle_state IN ('active', 'revoked', 'deleted')),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (authority_id, recipient_key_id),
    CHECK (authority_id <> recipient_key_id)
);
CREATE INDEX IF NOT EXISTS idx_cloud_sync_key_recipients_lifecycle
    ON cloud_sync_key_recipients(authority_id, lifecycle_state, recipient_key_id);

CREATE TABLE IF NOT EXISTS cloud_sync_wrapped_key_envelopes (
    authority_id TEXT NOT NULL CHECK )sql" UUID_V4("authority_id") R"sql(,
    key_version INTEGER NOT NULL CHECK (key_version BETWEEN 1 AND 4294967295),
    recipient_key_id TEXT NOT NULL CHECK )sql" UUID_V4("recipient_key_id") R"sql(,
    envelope_format TEXT NOT NULL CHECK (length(envelope_format) BETWEEN 1 AND 128 AND envelope_format = trim(envelope_format) AND envelope_format = lower(envelope_format)),
    wrap_algorithm TEXT NOT NULL CHECK (length(wrap_algorithm) BETWEEN 1 AND 128 AND wrap_algorithm = trim(wrap_algorithm) AND wrap_algorithm = lower(wrap_algorithm)),
    wrapped_key_bytes BLOB NOT NULL CHECK (length(wrapped_key_bytes) > 0),
    lifecycle_state TEXT NOT NULL DEFAULT 'active' CHECK (lifecycle_state IN ('active', 'revoked', 'deleted')),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (authority_id, key_version, recipient_key_id),
    FOREIGN KEY (authority_id, key_version) REFERENCES cloud_sync_authority_key_versions(authority_id, key_version),
    FOREIGN KEY (authority_id, recipient_key_id) REFERENCES cloud_sync_key_recipients(authority_id, recipient_key_id),
    CHECK (authority_id <> recipient_key_id)
);
CREATE INDEX IF NOT EXISTS idx_cloud_sync_wrapped_key_envelopes_recipient
    ON cloud_sync_wrapped_key_envelopes(authority_id, recipient_key_id, lifecycle_state, key_version);

CREATE TABLE IF NOT EXISTS cloud_sync_account_library_registration_intents (
    library_generation INTEGER NOT NULL UNIQUE CHECK (library_generation BETWEEN 1 AND 64),
    registration_id TEXT PRIMARY KEY CHECK )sql" UUID_V4("registration_id") R"sql(,
    scope_id INTEGER NOT NULL UNIQUE REFERENCES cloud_sync_scopes(id),
    scope_key TEXT NOT NULL CHECK (length(CAST(scope_key AS BLOB)) BETWEEN 1 AND 256 AND scope_key = trim(scope_key)),
    account_profile_id TEXT NOT NULL,
    account_origin TEXT NOT NULL CHECK )sql" ORIGIN("account_origin") R"sql(,
    account_environment TEXT NOT NULL CHECK (account_environment IN ('production-v1', 'staging-v1', 'local-v1')),
    principal_id TEXT NOT NULL,
    desktop_device_id TEXT NOT NULL,
    session_generation INTEGER NOT NULL CHECK (session_generation BETWEEN 0 AND 4294967295),
    device_authorization_version INTEGER NOT NULL CHECK (device_authorization_version BETWEEN 1 AND 4294967295),
    authority_id TEXT NOT NULL,
    authority_type TEXT NOT NULL CHECK (authority_type = 'account_library'),
    authority_role TEXT NOT NULL CHECK (authority_role = 'owner'),
    authority_lifecycle TEXT NOT NULL CHECK (authority_lifecycle = 'active'),
    authority_lifecycle_version INTEGER NOT NULL CHECK (authority_lifecycle_version BETWEEN 1 AND 4294967295),
    authority_authorization_version INTEGER NOT NULL CHECK (authority_authorization_version BETWEEN 1 AND 4294967295),
    quota_class TEXT NOT NULL CHECK (length(CAST(quota_class AS BLOB)) BETWEEN 1 AND 64 AND quota_class = trim(quota_class) AND quota_class = lower(quota_class) AND quota_class NOT GLOB '*[^a-z0-9_.:-]*'),
    replica_id TEXT NOT NULL UNIQUE,
    recipient_id TEXT NOT NULL UNIQUE,
    public_key_algorithm TEXT NOT NULL CHECK (public_key_algorithm = 'x25519'),
    public_key_format TEXT NOT NULL CHECK (public_key_format = 'raw-32-bytes'),
    public_key_encoding TEXT NOT NULL CHECK (public_key_encoding = 'base64url-no-pad'),
    public_key_version INTEGER NOT NULL CHECK (public_key_version = 1),
    public_key_purpose TEXT NOT NULL CHECK (public_key_purpose = )sql" DEVICE_KEY_WRAP_PURPOSE
                                                                      R"sql(),
    public_key TEXT NOT NULL CHECK )sql" BASE64URL_43("public_key") R"sql(,
    public_key_bytes BLOB NOT NULL CHECK )sql" BYTES_32("public_key_bytes") R"sql(,
    public_key_fingerprint TEXT NOT NULL CHECK )sql" SHA256_TEXT("public_key_fingerprint") R"sql(,
    database_id TEXT NOT NULL,
    installation_id TEXT NOT NULL,
    main_clone_detection_id TEXT NOT NULL,
    database_generation INTEGER NOT NULL CHECK (database_generation >= 0),
    agent_database_id TEXT NOT NULL,
    agent_clone_detection_token TEXT NOT NULL,
    agent_database_generation INTEGER NOT NULL CHECK (agent_database_generation > 0),
    attempt_count INTEGER NOT NULL DEFAULT 0 CHECK (attempt_count BETWEEN 0 AND 1000000),
    last_attempt_at INTEGER,
    next_attempt_at INTEGER,
    last_error_code TEXT CHECK (last_error_code IS NULL OR last_error_code IN ('retry_scheduled', 'rotation_needed', 'attention_required')),
    request_sha256 BLOB NOT NULL CHECK )sql" BYTES_32("request_sha256") R"sql(,
    authorization_digest BLOB NOT NULL CHECK )sql" BYTES_32("authorization_digest") R"sql(,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    CHECK (account_environment = 'local-v1' OR account_origin GLOB 'https://?*'),
    CHECK (created_at BETWEEN 1704067200 AND 7258118400),
    CHECK (updated_at BETWEEN 1704067200 AND 7258118400),
    CHECK (last_attempt_at IS NULL OR last_attempt_at BETWEEN 1704067200 AND 7258118400),
    CHECK (next_attempt_at IS NULL OR next_attempt_at BETWEEN 1704067200 AND 7258118400),
    CHECK ((attempt_count = 0 AND last_attempt_at IS NULL) OR (attempt_count > 0 AND last_attempt_at IS NOT NULL)),
    CHECK (CASE WHEN last_error_code = 'retry_scheduled' THEN next_attempt_at IS NOT NULL WHEN last_error_code IS NULL OR last_error_code IN ('rotation_needed', 'attention_required') THEN next_attempt_at IS NULL ELSE 0 END = 1),
    CHECK (registration_id <> principal_id),
    CHECK (registration_id <> desktop_device_id),
    CHECK (registration_id <> authority_id),
    CHECK (registration_id <> replica_id),
    CHECK (registration_id <> recipient_id),
    CHECK (principal_id <> desktop_device_id),
    CHECK (principal_id <> authority_id),
    CHECK (principal_id <> replica_id),
    CHECK (principal_id <> recipient_id),
    CHECK (desktop_device_id <> authority_id),
    CHECK (desktop_device_id <> replica_id),
    CHECK (desktop_device_id <> recipient_id),
    CHECK (authority_id <> replica_id),
    CHECK (authority_id <> recipient_id),
    CHECK (replica_id <> recipient_id),
    CHECK (installation_id = account_profile_id),
    CHECK (database_id <> main_clone_detection_id),
    CHECK (installation_id <> main_clone_detection_id),
    CHECK (database_id <> agent_database_id),
    CHECK (database_id <> agent_clone_detection_token),
    CHECK (main_clone_detection_id <> agent_database_id),
    CHECK (main_clone_detection_id <> agent_clone_detection_token),
    CHECK (agent_database_id <> agent_clone_detection_token),
    UNIQUE (library_generation, registration_id)
);
CREATE INDEX IF NOT EXISTS idx_account_library_registration_retry
    ON cloud_sync_account_library_registration_intents(last_error_code, next_attempt_at);

CREATE TABLE IF NOT EXISTS cloud_sync_account_library_active_generation (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    active_generation INTEGER REFERENCES cloud_sync_account_library_registration_intents(library_generation),
    revision INTEGER NOT NULL CHECK (revision BETWEEN 0 AND 9007199254740991)
);
INSERT OR IGNORE INTO cloud_sync_account_library_active_generation (id, active_generation, revision)
VALUES (1, NULL, 0);

CREATE TABLE IF NOT EXISTS cloud_sync_account_library_registration_receipts (
    library_generation INTEGER NOT NULL UNIQUE CHECK (library_generation BETWEEN 1 AND 64),
    receipt_id TEXT PRIMARY KEY,
    intent_registration_id TEXT NOT NULL UNIQUE REFERENCES cloud_sync_account_library_registration_intents(registration_id),
    attempted_registration_id TEXT NOT NULL,
    canonical_registration_id TEXT NOT NULL UNIQUE,
    request_registration_id_matches INTEGER NOT NULL CHECK (request_registration_id_matches IN (0, 1)),
    registered_at TEXT NOT NULL CHECK )sql" TIME_TEXT(
                                                                          "registered_at") R"sql(,
    contract_version INTEGER NOT NULL CHECK (contract_version = 1),
    status TEXT NOT NULL CHECK (status = 'metadata_registered'),
    authority_id TEXT NOT NULL,
    authority_type TEXT NOT NULL CHECK (authority_type = 'account_library'),
    authority_role TEXT NOT NULL CHECK (authority_role = 'owner'),
    authority_lifecycle_version INTEGER NOT NULL CHECK (authority_lifecycle_version BETWEEN 1 AND 4294967295),
    authority_authorization_version INTEGER NOT NULL CHECK (authority_authorization_version BETWEEN 1 AND 4294967295),
    project_membership_id TEXT,
    membership_version INTEGER,
    principal_id TEXT NOT NULL,
    desktop_device_id TEXT NOT NULL,
    device_authorization_version INTEGER NOT NULL CHECK (device_authorization_version BETWEEN 1 AND 4294967295),
    replica_id TEXT NOT NULL UNIQUE,
    replica_lifecycle TEXT NOT NULL CHECK (replica_lifecycle = 'active'),
    replica_version INTEGER NOT NULL CHECK (replica_version BETWEEN 1 AND 4294967295),
    recipient_id TEXT NOT NULL UNIQUE,
    recipient_lifecycle TEXT NOT NULL CHECK (recipient_lifecycle = 'active'),
    public_key_algorithm TEXT NOT NULL CHECK (public_key_algorithm = 'x25519'),
    public_key_format TEXT NOT NULL CHECK (public_key_format = 'raw-32-bytes'),
    public_key_encoding TEXT NOT NULL CHECK (public_key_encoding = 'base64url-no-pad'),
    public_key_version INTEGER NOT NULL CHECK (public_key_version = 1),
    public_key_purpose TEXT NOT NULL CHECK (public_key_purpose = )sql" DEVICE_KEY_WRAP_PURPOSE
                                                                                           R"sql(),
    public_key_fingerprint TEXT NOT NULL,
    private_key_possession_proven INTEGER NOT NULL CHECK (private_key_possession_proven = 0),
    trusted_device_approved INTEGER NOT NULL CHECK (trusted_device_approved = 0),
    capability_issued INTEGER NOT NULL CHECK (capability_issued = 0),
    sync_enabled INTEGER NOT NULL CHECK (sync_enabled = 0),
    authority_version_matches INTEGER NOT NULL CHECK (authority_version_matches = 1),
    device_version_matches INTEGER NOT NULL CHECK (device_version_matches = 1),
    replica_matches INTEGER NOT NULL CHECK (replica_matches = 1),
    response_sha256 BLOB NOT NULL CHECK )sql" BYTES_32("response_sha256") R"sql(,
    authorization_digest BLOB NOT NULL CHECK )sql" BYTES_32("authorization_digest") R"sql(,
    acknowledged_at INTEGER NOT NULL CHECK (acknowledged_at BETWEEN 1704067200 AND 7258118400),
    CHECK (project_membership_id IS NULL AND membership_version IS NULL),
    CHECK ((request_registration_id_matches = 1 AND canonical_registration_id = attempted_registration_id) OR (request_registration_id_matches = 0 AND canonical_registration_id <> attempted_registration_id)),
    UNIQUE (library_generation, receipt_id),
    FOREIGN KEY (library_generation, intent_registration_id) REFERENCES cloud_sync_account_library_registration_intents(library_generation, registration_id)
);

CREATE TABLE IF NOT EXISTS cloud_sync_account_library_recipient_possession_states (
    library_generation INTEGER NOT NULL UNIQUE CHECK (library_generation BETWEEN 1 AND 64),
    registration_receipt_id TEXT PRIMARY KEY REFERENCES cloud_sync_account_library_registration_receipts(receipt_id),
    proof_id TEXT NOT NULL UNIQUE CHECK )sql" UUID_V4("proof_id") R"sql(,
    attempt_generation INTEGER NOT NULL CHECK (attempt_generation BETWEEN 1 AND 9007199254740991),
    previous_proof_id TEXT CHECK (previous_proof_id IS NULL OR )sql" UUID_V4("previous_proof_id") R"sql(),
    state TEXT NOT NULL CHECK (state IN ('staged', 'create_outcome_unknown', 'challenge_received', 'completion_pending', 'known_expired', 'attention_required', 'proven')),
    account_profile_id TEXT NOT NULL,
    account_origin TEXT NOT NULL CHECK )sql" ORIGIN("account_origin") R"sql(,
    account_environment TEXT NOT NULL CHECK (account_environment IN ('production-v1', 'staging-v1', 'local-v1')),
    principal_id TEXT NOT NULL,
    desktop_device_id TEXT NOT NULL,
    historical_session_generation INTEGER NOT NULL CHECK (historical_session_generation BETWEEN 0 AND 4294967295),
    device_authorization_version INTEGER NOT NULL CHECK (device_authorization_version BETWEEN 1 AND 4294967295),
    canonical_registration_id TEXT NOT NULL,
    attempted_registration_id TEXT NOT NULL,
    registered_at TEXT NOT NULL CHECK )sql" TIME_TEXT(
                                                                                               "reg"
                                                                                               "ist"
                                                                                               "ere"
                                                                                               "d_"
                                                                                               "at") R"sql(,
    authority_id TEXT NOT NULL,
    authority_type TEXT NOT NULL CHECK (authority_type = 'account_library'),
    authority_role TEXT NOT NULL CHECK (authority_role = 'owner'),
    authority_lifecycle TEXT NOT NULL CHECK (authority_lifecycle = 'active'),
    authority_lifecycle_version INTEGER NOT NULL CHECK (authority_lifecycle_version BETWEEN 1 AND 4294967295),
    authority_authorization_version INTEGER NOT NULL CHECK (authority_authorization_version BETWEEN 1 AND 4294967295),
    scope_id INTEGER NOT NULL,
    scope_key TEXT NOT NULL CHECK (length(CAST(scope_key AS BLOB)) BETWEEN 1 AND 256 AND scope_key = trim(scope_key)),
    replica_id TEXT NOT NULL,
    replica_lifecycle TEXT NOT NULL CHECK (replica_lifecycle = 'active'),
    replica_version INTEGER NOT NULL CHECK (replica_version BETWEEN 1 AND 4294967295),
    recipient_id TEXT NOT NULL,
    recipient_lifecycle TEXT NOT NULL CHECK (recipient_lifecycle = 'active'),
    public_key_algorithm TEXT NOT NULL CHECK (public_key_algorithm = 'x25519'),
    public_key_format TEXT NOT NULL CHECK (public_key_format = 'raw-32-bytes'),
    public_key_encoding TEXT NOT NULL CHECK (public_key_encoding = 'base64url-no-pad'),
    public_key_version INTEGER NOT NULL CHECK (public_key_version = 1),
    public_key_purpose TEXT NOT NULL CHECK (public_key_purpose = )sql" DEVICE_KEY_WRAP_PURPOSE
                                                                                                     R"sql(),
    public_key TEXT NOT NULL CHECK )sql" BASE64URL_43("public_key") R"sql(,
    public_key_bytes BLOB NOT NULL CHECK )sql" BYTES_32("public_key_bytes") R"sql(,
    public_key_fingerprint TEXT NOT NULL CHECK )sql" SHA256_TEXT("public_key_fingerprint") R"sql(,
    main_database_id TEXT NOT NULL,
    main_installation_id TEXT NOT NULL,
    main_clone_detection_id TEXT NOT NULL,
    main_database_generation INTEGER NOT NULL CHECK (main_database_generation >= 0),
    agent_database_id TEXT NOT NULL,
    agent_clone_detection_token TEXT NOT NULL,
    agent_database_generation INTEGER NOT NULL CHECK (agent_database_generation > 0),
    registration_request_sha256 BLOB NOT NULL CHECK )sql" BYTES_32("registration_request_sha256") R"sql(,
    registration_response_sha256 BLOB NOT NULL CHECK )sql" BYTES_32("registration_response_sha256") R"sql(,
    registration_authorization_digest BLOB NOT NULL CHECK )sql" BYTES_32("registration_"
                                                                         "authorization_digest") R"sql(,
    client_binding_digest BLOB NOT NULL CHECK )sql" BYTES_32("client_binding_digest") R"sql(,
    create_request_sha256 BLOB NOT NULL CHECK )sql" BYTES_32("create_request_sha256") R"sql(,
    server_origin TEXT,
    server_environment TEXT,
    server_ephemeral_public_key TEXT CHECK (server_ephemeral_public_key IS NULL OR )sql" BASE64URL_43("se"
                                                                                                      "rv"
                                                                                                      "er"
                                                                                                      "_e"
                                                                                                      "ph"
                                                                                                      "em"
                                                                                                      "er"
                                                                                                      "al"
                                                                                                      "_p"
                                                                                                      "ub"
                                                                                                      "li"
                                                                                                      "c_"
                                                                                                      "ke"
                                                                                                      "y") R"sql(),
    challenge_nonce TEXT CHECK (challenge_nonce IS NULL OR )sql" BASE64URL_43("challenge_nonce") R"sql(),
    challenge_issued_at INTEGER,
    challenge_expires_at INTEGER,
    transcript_sha256 BLOB CHECK (transcript_sha256 IS NULL OR )sql" BYTES_32("transcript_sha256") R"sql(),
    create_response_sha256 BLOB CHECK (create_response_sha256 IS NULL OR )sql" BYTES_32("create_"
                                                                                        "response_"
                                                                                        "sha256") R"sql(),
    last_error_code TEXT CHECK (last_error_code IS NULL OR last_error_code IN ('proof_expired', 'registration_state_stale', 'attempt_generation_stale', 'attempt_generation_conflict', 'proof_id_conflict', 'recipient_already_proven', 'proof_unknown', 'response_invalid', 'server_conflict')),
    terminal_at INTEGER,
    generation_started_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    CHECK (generation_started_at BETWEEN 1704067200 AND 7258118400),
    CHECK (updated_at BETWEEN generation_started_at AND 7258118400),
    CHECK (terminal_at IS NULL OR terminal_at BETWEEN generation_started_at AND 7258118400),
    CHECK ((attempt_generation = 1 AND previous_proof_id IS NULL) OR (attempt_generation > 1 AND previous_proof_id IS NOT NULL)),
    CHECK (previous_proof_id IS NULL OR previous_proof_id <> proof_id),
    CHECK (main_installation_id = account_profile_id),
    CHECK (registration_receipt_id <> proof_id),
    CHECK (canonical_registration_id <> proof_id),
    CHECK (attempted_registration_id <> proof_id),
    CHECK (authority_id <> proof_id),
    CHECK (replica_id <> proof_id),
    CHECK (recipient_id <> proof_id),
    CHECK (COALESCE(CASE
        WHEN state IN ('staged', 'create_outcome_unknown') THEN server_origin IS NULL AND server_environment IS NULL AND server_ephemeral_public_key IS NULL AND challenge_nonce IS NULL AND challenge_issued_at IS NULL AND challenge_expires_at IS NULL AND transcript_sha256 IS NULL AND create_response_sha256 IS NULL AND last_error_code IS NULL AND terminal_at IS NULL
        WHEN state IN ('challenge_received', 'completion_pending') THEN )sql" CHALLENGE R"sql( AND last_error_code IS NULL AND terminal_at IS NULL
        WHEN state = 'known_expired' THEN last_error_code = 'proof_expired' AND terminal_at IS NOT NULL AND ()sql" NO_CHALLENGE
                                                                                                  R"sql( OR ()sql" CHALLENGE
                                                                                                  R"sql())
        WHEN state = 'attention_required' THEN last_error_code IS NOT NULL AND last_error_code <> 'proof_expired' AND terminal_at IS NOT NULL AND ()sql" NO_CHALLENGE
                                                                                                  R"sql( OR ()sql" CHALLENGE
                                                                                                  R"sql())
        WHEN state = 'proven' THEN )sql" CHALLENGE R"sql( AND last_error_code IS NULL AND terminal_at IS NOT NULL
        ELSE 0 END, 0) = 1),
    CHECK (account_environment = 'local-v1' OR account_origin GLOB 'https://?*'),
    FOREIGN KEY (library_generation, registration_receipt_id) REFERENCES cloud_sync_account_library_registration_receipts(library_generation, receipt_id)
);
CREATE INDEX IF NOT EXISTS idx_account_library_recipient_possession_state_phase
    ON cloud_sync_account_library_recipient_possession_states(state, challenge_expires_at);

CREATE TABLE IF NOT EXISTS cloud_sync_account_library_recipient_possession_receipts (
    library_generation INTEGER NOT NULL UNIQUE CHECK (library_generation BETWEEN 1 AND 64),
    receipt_id TEXT PRIMARY KEY,
    registration_receipt_id TEXT NOT NULL UNIQUE REFERENCES cloud_sync_account_library_registration_receipts(receipt_id),
    proof_id TEXT NOT NULL UNIQUE,
    attempt_generation INTEGER NOT NULL CHECK (attempt_generation BETWEEN 1 AND 9007199254740991),
    previous_proof_id TEXT,
    transcript_sha256 BLOB NOT NULL CHECK )sql" BYTES_32("transcript_sha256") R"sql(,
    proof_mac_sha256 BLOB NOT NULL CHECK )sql" BYTES_32("proof_mac_sha256") R"sql(,
    response_sha256 BLOB NOT NULL CHECK )sql" BYTES_32("response_sha256") R"sql(,
    private_key_possession_proven INTEGER NOT NULL CHECK (private_key_possession_proven = 1),
    trusted_device_approved INTEGER NOT NULL CHECK (trusted_device_approved = 0),
    envelope_eligible INTEGER NOT NULL CHECK (envelope_eligible = 0),
    capability_issued INTEGER NOT NULL CHECK (capability_issued = 0),
    production_transport_available INTEGER NOT NULL CHECK (production_transport_available = 0),
    sync_enabled INTEGER NOT NULL CHECK (sync_enabled = 0),
    can_sync_now INTEGER NOT NULL CHECK (can_sync_now = 0),
    proven_at INTEGER NOT NULL CHECK (proven_at BETWEEN 1704067200 AND 7258118400),
    acknowledged_at INTEGER NOT NULL CHECK (acknowledged_at BETWEEN 1704067200 AND 7258118400),
    authorization_digest BLOB NOT NULL CHECK )sql" BYTES_32("authorization_digest") R"sql(,
    CHECK ((attempt_generation = 1 AND previous_proof_id IS NULL) OR (attempt_generation > 1 AND previous_proof_id IS NOT NULL)),
    CHECK (acknowledged_at >= proven_at),
    FOREIGN KEY (library_generation, registration_receipt_id) REFERENCES cloud_sync_account_library_registration_receipts(library_generation, receipt_id)
);

CREATE TABLE IF NOT EXISTS cloud_sync_account_library_detach_outbox (
    operation_id TEXT PRIMARY KEY CHECK )sql" UUID_V4("operation_id") R"sql(,
    library_generation INTEGER NOT NULL UNIQUE REFERENCES cloud_sync_account_library_registration_intents(library_generation),
    reason TEXT NOT NULL CHECK (reason IN ('user_unlink', 'account_switch', 'server_device_revoked')),
    local_account_step TEXT NOT NULL CHECK (local_account_step IN ('pending', 'done')),
    remote_state TEXT NOT NULL CHECK (remote_state IN ('pending', 'confirmed', 'needs_attention', 'abandoned')),
    request_digest BLOB NOT NULL CHECK )sql" BYTES_32("request_digest") R"sql(,
    retry_count INTEGER NOT NULL DEFAULT 0 CHECK (retry_count BETWEEN 0 AND 1000000),
    next_retry_at INTEGER,
    last_error_code TEXT CHECK (last_error_code IS NULL OR last_error_code IN ('retry_scheduled', 'outcome_unknown', 'proof_required', 'mismatch', 'rejected')),
    remote_receipt_digest BLOB CHECK (remote_receipt_digest IS NULL OR )sql" BYTES_32("remote_"
                                                                                      "receipt_"
                                                                                      "digest") R"sql(),
    confirmed_at INTEGER,
    remote_attempt INTEGER NOT NULL DEFAULT 1 CHECK (remote_attempt BETWEEN 1 AND 8),
    remote_expected_version INTEGER CHECK (remote_expected_version IS NULL OR remote_expected_version BETWEEN 1 AND 4294967295),
    remote_observed_version INTEGER CHECK (remote_observed_version IS NULL OR remote_observed_version BETWEEN 1 AND 4294967295),
    created_at INTEGER NOT NULL CHECK (created_at BETWEEN 1704067200 AND 7258118400),
    updated_at INTEGER NOT NULL,
    CHECK (updated_at BETWEEN created_at AND 7258118400),
    CHECK (next_retry_at IS NULL OR next_retry_at BETWEEN created_at AND 7258118400),
    CHECK (confirmed_at IS NULL OR confirmed_at BETWEEN created_at AND 7258118400),
    CHECK ((remote_state = 'confirmed') = (remote_receipt_digest IS NOT NULL AND confirmed_at IS NOT NULL)),
    CHECK (remote_state = 'pending' OR next_retry_at IS NULL),
    CHECK (COALESCE(last_error_code = 'retry_scheduled', 0) = (next_retry_at IS NOT NULL)),
    CHECK ((remote_attempt = 1) = (remote_expected_version IS NULL)),
    CHECK ((remote_observed_version IS NOT NULL) = (COALESCE(last_error_code = 'mismatch', 0) = 1 AND remote_state IN ('needs_attention', 'abandoned'))),
    CHECK (remote_state NOT IN ('needs_attention', 'abandoned') OR COALESCE(last_error_code IN ('mismatch', 'rejected'), 0) = 1)
);
CREATE INDEX IF NOT EXISTS idx_account_library_detach_outbox_due
    ON cloud_sync_account_library_detach_outbox(remote_state, next_retry_at);
)sql" TEMPLATE_SYNC_COLUMNS TEMPLATE_SYNC_TABLES PLAX_SQL_SET_BUILTIN_TEMPLATE_SYNC_IDS;
}

std::string_view project_sync() {
  return R"sql(
ALTER TABLE cloud_sync_scopes ADD COLUMN library_authority_id TEXT;
ALTER TABLE cloud_sync_scopes ADD COLUMN project_link_uuid TEXT;
ALTER TABLE cloud_sync_scopes ADD COLUMN project_registration_id TEXT;
ALTER TABLE cloud_sync_scopes ADD COLUMN project_recipient_id TEXT;
ALTER TABLE cloud_sync_scopes ADD COLUMN ack_cursor TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS idx_cloud_sync_scopes_project_link
    ON cloud_sync_scopes(library_authority_id, project_link_uuid)
    WHERE scope_kind = 'project' AND project_link_uuid IS NOT NULL;
)sql";
}

std::string_view cloud_sync_compact() {
  // The earlier engine's template bindings reference templates and scopes;
  // deferring the key checks to the commit lets it go in any order.
  return R"sql(
PRAGMA defer_foreign_keys = ON;
DELETE FROM prompt_template_sync_outbox_bindings;
DROP TABLE IF EXISTS prompt_template_sync_outbox_bindings;
ALTER TABLE cloud_sync_scopes ADD COLUMN last_applied_sequence INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cloud_sync_scopes ADD COLUMN pull_pending INTEGER NOT NULL DEFAULT 0;
)sql" TEMPLATE_SYNC_COLUMNS TEMPLATE_SYNC_TABLES R"sql(
UPDATE prompt_templates
SET sync_id = )sql" PLAX_SQL_RANDOM_UUID_V4 R"sql(,
    sync_gen = 1, synced_gen = 0, sync_revision = 0, sync_scope_id = NULL;
-- A project copy must not claim the canonical identity of a built-in.
UPDATE prompt_templates SET builtin_origin = NULL WHERE project_id IS NOT NULL;
)sql" PLAX_SQL_SET_BUILTIN_TEMPLATE_SYNC_IDS R"sql(
UPDATE cloud_sync_scopes SET pull_pending = 0, last_applied_sequence = 0;
)sql";
}

}  // namespace plax::migration_sql
