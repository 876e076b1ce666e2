#include "db/schema_version.hpp"

#include <limits>
#include <optional>

namespace plax {

sqlite::Result<uint32_t> current_schema_version(sqlite::Connection& connection) {
  // Asked first so that only a missing table, not a failed read, means "no migrations".
  auto has_table = connection.query_scalar<int64_t>(
      "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'migrations')");
  if (!has_table) return std::unexpected(has_table.error());
  if (*has_table == 0) return 0u;
  auto value = connection.query_scalar<std::optional<int64_t>>(
      "SELECT MAX(version) FROM migrations WHERE applied_at IS NOT NULL");
  if (!value) return std::unexpected(value.error());
  if (!value->has_value()) return 0u;
  const int64_t version = **value;
  if (version < 0 || version > std::numeric_limits<uint32_t>::max()) return 0u;
  return static_cast<uint32_t>(version);
}

}  // namespace plax
