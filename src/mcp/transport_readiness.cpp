#include "mcp/transport_readiness.hpp"

namespace plax::mcp {

bool mcp_transport_ready(McpTransportShared& transport, uint64_t generation) {
  return transport.with_state([generation](McpTransportState& state) {
    const bool shutting_down =
        state.shutdown_signal != nullptr && state.shutdown_signal->load(std::memory_order_acquire);
    state.shutdown_observed = shutting_down;
    return !shutting_down && state.generation == generation && state.ready && !state.failed &&
           state.listener != nullptr && state.listener_task != nullptr &&
           !state.listener_task->is_finished() && state.app_data_dir.has_value();
  });
}

}  // namespace plax::mcp
