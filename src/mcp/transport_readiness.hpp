#pragma once

#include <cstdint>

#include "mcp/transport_state.hpp"

namespace plax::mcp {

/// Whether generation `generation` of the transport is up and serving: shutdown has
/// not begun, it is the current generation, it is ready and not failed, its listener
/// and a still-running listener task are present, and a folder is recorded. Records
/// the shutdown signal in the state's shutdown-observed flag on the way.
bool mcp_transport_ready(McpTransportShared& transport, uint64_t generation);

}  // namespace plax::mcp
