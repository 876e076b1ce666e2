#include "process/attention/observations/agent_launch_descriptor.hpp"

#include <nlohmann/json.hpp>

namespace plax {
namespace {

using Json = nlohmann::ordered_json;

Json optional_id(const std::optional<int64_t>& id) { return id ? Json(*id) : Json(nullptr); }

std::optional<int64_t> read_optional_id(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<int64_t>();
}

}  // namespace

AgentLaunchDescriptor agent_launch_descriptor(const AgentRuntimeIdentity& identity) {
  Json out;
  out["agentToolId"] = optional_id(identity.agent_tool_id);
  out["agentToolInstallationId"] = optional_id(identity.agent_tool_installation_id);
  out["command"] = identity.command;
  if (identity.tool) {
    out["tool"] = {{"command", identity.tool->command},
                   {"defaultArgs", identity.tool->default_args},
                   {"toolType", identity.tool->tool_type},
                   {"toolTypeMode", identity.tool->tool_type_mode}};
  } else {
    out["tool"] = nullptr;
  }
  if (identity.installation) {
    out["installation"] = {{"agentToolId", identity.installation->agent_tool_id},
                           {"command", identity.installation->command},
                           {"defaultArgs", identity.installation->default_args}};
  } else {
    out["installation"] = nullptr;
  }
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<AgentRuntimeIdentity> parse_agent_launch_descriptor(
    const AgentLaunchDescriptor& descriptor) {
  const Json in = Json::parse(descriptor, nullptr, false);
  if (!in.is_object()) return std::nullopt;
  try {
    AgentRuntimeIdentity identity;
    identity.agent_tool_id = read_optional_id(in.at("agentToolId"));
    identity.agent_tool_installation_id = read_optional_id(in.at("agentToolInstallationId"));
    identity.command = in.at("command").get<std::string>();
    if (const Json& tool = in.at("tool"); !tool.is_null()) {
      identity.tool = AgentToolIdentityRow{
          tool.at("command").get<std::string>(), tool.at("defaultArgs").get<std::string>(),
          tool.at("toolType").get<std::string>(), tool.at("toolTypeMode").get<std::string>()};
    }
    if (const Json& row = in.at("installation"); !row.is_null()) {
      identity.installation = AgentInstallationIdentityRow{
          row.at("agentToolId").get<int64_t>(), row.at("command").get<std::string>(),
          row.at("defaultArgs").get<std::string>()};
    }
    // Only the canonical text of an identity names it.
    if (agent_launch_descriptor(identity) != descriptor) return std::nullopt;
    return identity;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace plax
