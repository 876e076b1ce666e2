#include "db/schema_version.hpp"

#include <limits>
#include <optional>

namespace plax {

uint32_t current_schema_version(sqlite::Connection& connection) {
  auto value = connection.query_optional<std::optional<int64_t>>(
      "SELECT MAX(version) FROM migrations WHERE applied_at IS NOT NULL");
  if (!value || !value->has_value() || !value->value().has_value()) return 0;
  int64_t version = *value->value();
  if (version < 0 || version > std::numeric_limits<uint32_t>::max()) return 0;
  return static_cast<uint32_t>(version);
}

}  // namespace plax
