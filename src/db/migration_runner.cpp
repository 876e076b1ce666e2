#include "db/migration_runner.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <utility>

#include "common/log.hpp"
#include "db/migrations/migration_list.hpp"
#include "db/schema_checks.hpp"
#include "db/schema_version.hpp"

namespace plax {

std::string MigrationError::display() const {
  switch (kind_) {
    case Kind::Database:
      return fmt::format("Database error: {}", detail_);
    case Kind::NotRegistered:
      return fmt::format("Migration {} ({}) is not registered", version_, name_);
    case Kind::Failed:
      return fmt::format("Migration {} ({}) failed: {}", version_, name_, detail_);
    case Kind::Io:
      return fmt::format("IO error: {}", detail_);
    case Kind::PreReleaseCloudSync:
      return "this database was created by a pre-release Cloud Sync build; delete its app-data "
             "directory";
  }
  return {};
}

namespace {

constexpr uint32_t kOrdinaryDeletionVersion = 93;
constexpr std::string_view kOrdinaryDeletionName = "ordinary_process_deletion_intents";

constexpr std::string_view kCreateMigrationsTable =
    "CREATE TABLE IF NOT EXISTS migrations (\n"
    "    version INTEGER PRIMARY KEY,\n"
    "    name TEXT NOT NULL,\n"
    "    applied_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ")";

// Versions 100 to 125 were handed out by pre-release builds under other names;
// such a database has a numbering that this table cannot continue.
constexpr std::string_view kPreReleaseQuery =
    "SELECT EXISTS (SELECT 1 FROM migrations WHERE"
    " (version BETWEEN 101 AND 125"
    "  AND NOT (version = 101 AND name = 'project_sync')"
    "  AND NOT (version = 102 AND name = 'cloud_sync_compact'))"
    " OR (version = 100 AND name <> 'cloud_sync'))";

constexpr std::string_view kAddRemoveFromYml =
    "ALTER TABLE ordinary_process_deletion_intents ADD COLUMN remove_from_yml INTEGER NOT NULL "
    "DEFAULT 0 CHECK (remove_from_yml IN (0, 1));\n"
    "UPDATE ordinary_process_deletion_intents SET remove_from_yml = CASE WHEN yml_removed = 0 "
    "THEN 1 ELSE 0 END;";

using StepResult = std::expected<void, MigrationError>;

std::string list_entry(const MigrationEntry& entry) {
  return fmt::format("{}_{} (v{})", entry.version, entry.name, entry.version);
}

StepResult record(sqlite::Connection& connection, const MigrationEntry& entry) {
  auto inserted = connection.execute("INSERT INTO migrations (version, name) VALUES (?1, ?2)",
                                     entry.version, entry.name);
  if (!inserted) return std::unexpected(MigrationError::database(inserted.error()));
  return {};
}

constexpr std::string_view kLogArea = "Migrations";

// Switches foreign-key enforcement off for the life of the object and restores
// the previous setting on every path. The pragma only takes effect outside a
// transaction, so the object must be created before BEGIN and destroyed after
// the transaction has ended.
class ForeignKeysOff {
 public:
  static std::expected<ForeignKeysOff, MigrationError> begin(sqlite::Connection& connection) {
    auto enabled = connection.query_scalar<int64_t>("PRAGMA foreign_keys");
    if (!enabled) return std::unexpected(MigrationError::database(enabled.error()));
    if (*enabled != 0) {
      if (auto off = connection.exec("PRAGMA foreign_keys = OFF"); !off) {
        return std::unexpected(MigrationError::database(off.error()));
      }
    }
    return ForeignKeysOff(&connection, *enabled != 0);
  }
  ForeignKeysOff(ForeignKeysOff&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)), restore_(other.restore_) {}
  ForeignKeysOff& operator=(ForeignKeysOff&&) = delete;
  ~ForeignKeysOff() { (void)restore(); }

  sqlite::Result<void> restore() {
    sqlite::Connection* connection = std::exchange(connection_, nullptr);
    if (connection == nullptr || !restore_) return {};
    return connection->exec("PRAGMA foreign_keys = ON");
  }

 private:
  ForeignKeysOff(sqlite::Connection* connection, bool restore)
      : connection_(connection), restore_(restore) {}
  sqlite::Connection* connection_;
  bool restore_;
};

// Every dangling reference in the database, as "table row N references missing parent".
std::expected<std::set<std::string>, MigrationError> foreign_key_violations(
    sqlite::Connection& connection) {
  auto violations =
      connection.query_all("PRAGMA foreign_key_check", [](const sqlite::Statement& row) {
        return fmt::format("{} row {} references missing {}", row.column<std::string>(0),
                           row.column_is_null(1) ? std::string("(without rowid)")
                                                 : std::to_string(row.column<int64_t>(1)),
                           row.column<std::string>(2));
      });
  if (!violations) return std::unexpected(MigrationError::database(violations.error()));
  return std::set<std::string>(violations->begin(), violations->end());
}

// A rebuild ran with enforcement off: prove that it broke no reference before
// the new table is committed. Dangling references the database already held
// are not the rebuild's doing and do not stop it.
StepResult check_foreign_keys(sqlite::Connection& connection, const MigrationEntry& entry,
                              const std::set<std::string>& before) {
  auto after = foreign_key_violations(connection);
  if (!after) return std::unexpected(after.error());
  for (const std::string& violation : *after) {
    if (!before.contains(violation)) {
      return std::unexpected(
          MigrationError::failed(entry.version, std::string(entry.name),
                                 fmt::format("foreign key check failed: {}", violation)));
    }
  }
  return {};
}

StepResult run_ordinary_deletion_procedure(sqlite::Connection& connection,
                                           const MigrationEntry& entry) {
  const std::string name(entry.name);
  if (table_exists(connection, "ordinary_process_deletion_intents") &&
      !column_exists(connection, "ordinary_process_deletion_intents", "remove_from_yml")) {
    if (auto added = connection.exec(kAddRemoveFromYml); !added) {
      return std::unexpected(MigrationError::failed(
          entry.version, name,
          fmt::format("failed to add remove_from_yml: {}", added.error().display())));
    }
  }
  if (auto ran = connection.exec(entry.sql); !ran) {
    return std::unexpected(MigrationError::failed(entry.version, name, ran.error().display()));
  }
  if (!ordinary_deletion_schema_complete(connection)) {
    return std::unexpected(MigrationError::failed(
        entry.version, name,
        "ordinary process deletion schema remains incomplete after additive repair"));
  }
  return {};
}

StepResult run_batch(sqlite::Connection& connection, const MigrationEntry& entry) {
  if (entry.version == kOrdinaryDeletionVersion) {
    return run_ordinary_deletion_procedure(connection, entry);
  }
  if (auto ran = connection.exec(entry.sql); !ran) {
    return std::unexpected(
        MigrationError::failed(entry.version, std::string(entry.name), ran.error().display()));
  }
  return {};
}

// Runs the entry inside its own immediate transaction; the guard rolls back on every
// path that does not commit. A failed rollback is only logged: the step's first error
// is the one reported.
StepResult run_in_transaction(sqlite::Connection& connection, const MigrationEntry& entry,
                              bool record_row, const std::set<std::string>& violations_before) {
  auto transaction = sqlite::Transaction::begin(connection, sqlite::TransactionKind::Immediate);
  if (!transaction) return std::unexpected(MigrationError::database(transaction.error()));
  StepResult result = run_batch(connection, entry);
  if (result && entry.rebuilds_table) {
    result = check_foreign_keys(connection, entry, violations_before);
  }
  if (result && record_row) result = record(connection, entry);
  if (!result) {
    if (auto rolled_back = transaction->rollback(); !rolled_back) {
      log_info(kLogArea,
               "Migration rollback failed; the connection may still be in a transaction: {}",
               rolled_back.error().display());
    }
    return result;
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(MigrationError::database(committed.error()));
  }
  return {};
}

// One entry in its own transaction; `record_row` adds its row to `migrations` before
// the commit. A rebuild runs with foreign keys off, switched before BEGIN (the pragma
// does nothing inside a transaction) and back on after the transaction has ended.
StepResult apply_in_transaction(sqlite::Connection& connection, const MigrationEntry& entry,
                                bool record_row) {
  std::optional<ForeignKeysOff> foreign_keys_off;
  std::set<std::string> violations_before;
  if (entry.rebuilds_table) {
    auto off = ForeignKeysOff::begin(connection);
    if (!off) return std::unexpected(off.error());
    foreign_keys_off.emplace(std::move(*off));
    auto before = foreign_key_violations(connection);
    if (!before) return std::unexpected(before.error());
    violations_before = std::move(*before);
  }

  StepResult result = run_in_transaction(connection, entry, record_row, violations_before);

  if (foreign_keys_off) {
    if (auto restored = foreign_keys_off->restore(); !restored && result) {
      return std::unexpected(MigrationError::database(restored.error()));
    }
  }
  return result;
}

const MigrationEntry* find_entry(std::span<const MigrationEntry> entries, uint32_t version) {
  for (const MigrationEntry& entry : entries) {
    if (entry.version == version) return &entry;
  }
  return nullptr;
}

}  // namespace

MigrationRunResult run_pending(sqlite::Connection& connection) {
  return run_pending(connection, main_database_migrations());
}

MigrationRunResult run_pending(sqlite::Connection& connection,
                               std::span<const MigrationEntry> entries) {
  if (auto created = connection.exec(kCreateMigrationsTable); !created) {
    return std::unexpected(MigrationError::database(created.error()));
  }

  auto pre_release = connection.query_scalar<int64_t>(kPreReleaseQuery);
  if (!pre_release) return std::unexpected(MigrationError::database(pre_release.error()));
  if (*pre_release != 0) return std::unexpected(MigrationError::pre_release_cloud_sync());

  auto read_version = current_schema_version(connection);
  if (!read_version) return std::unexpected(MigrationError::database(read_version.error()));
  const uint32_t base_version = *read_version;

  // A database that recorded 93 from a build whose ordinary deletion tables
  // were incomplete gets them completed before anything else runs.
  if (base_version >= kOrdinaryDeletionVersion && !ordinary_deletion_schema_complete(connection)) {
    log_info(kLogArea, "Repairing recorded migration {}: {}", kOrdinaryDeletionVersion,
             kOrdinaryDeletionName);
    const MigrationEntry* entry = find_entry(entries, kOrdinaryDeletionVersion);
    if (entry == nullptr) {
      return std::unexpected(MigrationError::not_registered(kOrdinaryDeletionVersion,
                                                            std::string(kOrdinaryDeletionName)));
    }
    if (auto repaired = apply_in_transaction(connection, *entry, false); !repaired) {
      return std::unexpected(repaired.error());
    }
  }

  std::vector<std::string> applied;
  for (const MigrationEntry& entry : entries) {
    // Only the highest recorded version counts: a lower gap is never revisited.
    if (entry.version <= base_version) continue;

    if (entry.skip_if != nullptr && entry.skip_if(connection)) {
      log_info(kLogArea, "Migration {}: {} - already applied (schema matches), recording",
               entry.version, entry.name);
      if (auto recorded = record(connection, entry); !recorded) {
        return std::unexpected(recorded.error());
      }
      applied.push_back(list_entry(entry));
      continue;
    }

    log_info(kLogArea, "Running migration {}: {}", entry.version, entry.name);
    if (auto done = apply_in_transaction(connection, entry, true); !done) {
      return std::unexpected(done.error());
    }
    log_info(kLogArea, "Migration {} ({}) completed successfully", entry.version, entry.name);
    applied.push_back(list_entry(entry));
  }
  return applied;
}

}  // namespace plax
