#pragma once

// The host's one way from a run to the viewers of its terminal: the patch updates a
// publication produced and the runtime events addressed to single viewers. Nothing here
// waits for a viewer; the runs only hand their results over.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <vector>

#include "process/instance/viewer_delivery/runtime_event_delivery.hpp"
#include "process/terminal_patch_stream/patch_stream_state.hpp"
#include "process/terminal_patch_stream/viewer_registry.hpp"

namespace plax {

class TerminalViewerDelivery {
 public:
  /// `io` runs the deferred flushes of paced patches; it must outlive this object.
  TerminalViewerDelivery(boost::asio::io_context& io, terminal::ViewerRegistryOwner registry)
      : io_(io), registry_(std::move(registry)) {}

  const terminal::ViewerRegistryOwner& registry() const noexcept { return registry_; }

  /// Hands a publication's patches, history deltas and resync notices to the viewers of
  /// `process_id`, paced against `now`.
  void deliver_patch_update(std::uint64_t process_id, terminal::PatchStreamUpdate update,
                            std::chrono::steady_clock::time_point now);

  /// Delivers a batch of runtime events in order; what became of each comes back in order.
  std::vector<RuntimeEventDelivery> emit_runtime_events(std::uint64_t process_id,
                                                        std::vector<TerminalRuntimeEvent> events);

 private:
  boost::asio::io_context& io_;
  terminal::ViewerRegistryOwner registry_;
};

}  // namespace plax
