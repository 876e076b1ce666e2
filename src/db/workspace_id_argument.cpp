#include "db/workspace_id_argument.hpp"

#include <fmt/format.h>

#include <limits>

namespace plax {

namespace {

// Why a JSON value is not a 64-bit signed integer, in the words of a typed reader.
std::string conversion_error(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return fmt::format("invalid type: boolean `{}`, expected i64", value.get<bool>());
    case nlohmann::json::value_t::string:
      return fmt::format("invalid type: string {}, expected i64", value.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("invalid type: floating point `{}`, expected i64", value.dump());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("invalid value: integer `{}`, expected i64", value.get<uint64_t>());
    case nlohmann::json::value_t::array:
      return "invalid type: sequence, expected i64";
    case nlohmann::json::value_t::object:
      return "invalid type: map, expected i64";
    default:
      return fmt::format("invalid type: {}, expected i64", value.type_name());
  }
}

}  // namespace

std::expected<std::optional<int64_t>, std::string> read_workspace_id_argument(
    const nlohmann::json& arguments) {
  if (!arguments.is_object()) return std::optional<int64_t>{};
  auto found = arguments.find("workspaceId");
  if (found == arguments.end()) found = arguments.find("workspace_id");
  if (found == arguments.end() || found->is_null()) return std::optional<int64_t>{};
  const nlohmann::json& value = *found;
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::unexpected(
          fmt::format("Invalid value for workspaceId: {}", conversion_error(value)));
    }
    return std::optional<int64_t>{value.get<int64_t>()};
  }
  return std::unexpected(fmt::format("Invalid value for workspaceId: {}", conversion_error(value)));
}

}  // namespace plax
