#include "process/instance/viewer_delivery/terminal_viewer_delivery.hpp"

#include <utility>

#include "process/terminal_patch_stream/patch_fan_out.hpp"

namespace plax {

void TerminalViewerDelivery::deliver_patch_update(std::uint64_t process_id,
                                                  terminal::PatchStreamUpdate update,
                                                  std::chrono::steady_clock::time_point now) {
  terminal::fan_out_terminal_patches(io_, registry_, process_id, std::move(update), now);
}

std::vector<RuntimeEventDelivery> TerminalViewerDelivery::emit_runtime_events(
    std::uint64_t process_id, std::vector<TerminalRuntimeEvent> events) {
  std::vector<RuntimeEventDelivery> results;
  results.reserve(events.size());
  for (TerminalRuntimeEvent& event : events) {
    results.push_back(deliver_runtime_event(*registry_, process_id, std::move(event)));
  }
  return results;
}

}  // namespace plax
