#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace plax {

/// The optional target workspace of a command's argument object: "workspaceId", else
/// "workspace_id". Absent, null or no object gives no workspace; a value that is not a
/// 64-bit signed integer fails with "Invalid value for workspaceId: {}".
std::expected<std::optional<int64_t>, std::string> read_workspace_id_argument(
    const nlohmann::json& arguments);

}  // namespace plax
