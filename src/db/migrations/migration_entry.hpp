#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/sqlite.hpp"

namespace plax {

/// A check over the connection that answers true when a migration's effect is
/// already present in the schema.
using MigrationGuard = bool (*)(sqlite::Connection&);

/// One row of the compiled-in migration table.
struct MigrationEntry {
  uint32_t version;
  std::string_view name;
  /// One SQL batch, possibly many statements, run as one unit.
  std::string_view sql;
  /// Optional guard; nullptr means the migration always runs when pending.
  MigrationGuard skip_if = nullptr;
  /// The batch drops and re-creates a table that other tables may reference.
  /// Foreign-key enforcement is switched off around its transaction (the pragma
  /// is ignored inside one), so dropping the old table cannot cascade into child
  /// rows; a full foreign-key check runs before the commit instead.
  bool rebuilds_table = false;
};

/// Entries 1 to 74, in version order.
std::span<const MigrationEntry> migrations_001_to_074();
/// Entries 75 to 129, in version order.
std::span<const MigrationEntry> migrations_075_to_129();

}  // namespace plax
