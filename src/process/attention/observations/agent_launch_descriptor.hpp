#pragma once

// The canonical text of an agent launch's durable identity, as the session identity
// authority keeps and compares it: two launches are the same when their texts are.

#include <optional>

#include "process/instance/session_identity/session_observation.hpp"
#include "process/supervision/launch_rows/agent_runtime_identity.hpp"

namespace plax {

/// One JSON object with every field in a fixed order.
AgentLaunchDescriptor agent_launch_descriptor(const AgentRuntimeIdentity& identity);
/// The identity a descriptor was made from; nothing for any other text.
std::optional<AgentRuntimeIdentity> parse_agent_launch_descriptor(
    const AgentLaunchDescriptor& descriptor);

}  // namespace plax
