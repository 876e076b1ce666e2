#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "common/sqlite.hpp"
#include "db/migrations/migration_entry.hpp"

namespace plax {

/// Why bringing the main database to the current schema failed.
class MigrationError {
 public:
  enum class Kind { Database, NotRegistered, Failed, Io, PreReleaseCloudSync };

  static MigrationError database(sqlite::Error error) {
    return MigrationError(Kind::Database, 0, {}, std::move(error.message));
  }
  static MigrationError not_registered(uint32_t version, std::string name) {
    return MigrationError(Kind::NotRegistered, version, std::move(name), {});
  }
  static MigrationError failed(uint32_t version, std::string name, std::string message) {
    return MigrationError(Kind::Failed, version, std::move(name), std::move(message));
  }
  static MigrationError io(std::string message) {
    return MigrationError(Kind::Io, 0, {}, std::move(message));
  }
  static MigrationError pre_release_cloud_sync() {
    return MigrationError(Kind::PreReleaseCloudSync, 0, {}, {});
  }

  Kind kind() const { return kind_; }
  /// The migration's version (NotRegistered, Failed), else 0.
  uint32_t version() const { return version_; }
  /// The migration's name (NotRegistered, Failed), else empty.
  const std::string& name() const { return name_; }
  /// The SQLite or file-system message, or the failure message of a migration.
  const std::string& detail() const { return detail_; }

  /// The fixed display text of the variant.
  std::string display() const;

 private:
  MigrationError(Kind kind, uint32_t version, std::string name, std::string detail)
      : kind_(kind), version_(version), name_(std::move(name)), detail_(std::move(detail)) {}

  Kind kind_;
  uint32_t version_;
  std::string name_;
  std::string detail_;
};

/// What a run recorded or applied, in table order, each as "{version}_{name} (v{version})".
using MigrationRunResult = std::expected<std::vector<std::string>, MigrationError>;

/// Brings the main database on `connection` to the current schema. Runs once at
/// start-up on the freshly opened migration connection, before it is shared.
/// Progress lines go to the log ("[Migrations] ..." on standard error).
MigrationRunResult run_pending(sqlite::Connection& connection);

/// The same walk over an explicit, version-ordered migration table.
MigrationRunResult run_pending(sqlite::Connection& connection,
                               std::span<const MigrationEntry> entries);

}  // namespace plax
