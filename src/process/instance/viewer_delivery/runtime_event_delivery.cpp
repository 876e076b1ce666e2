#include "process/instance/viewer_delivery/runtime_event_delivery.hpp"

#include <mutex>
#include <utility>

namespace plax {
namespace {

void drop_pending_frames(const terminal::ViewerRegistration& registration) {
  {
    std::lock_guard lock(registration.pending_patch->mutex);
    registration.pending_patch->clear_locked();
  }
  std::lock_guard lock(registration.frame_queue->mutex);
  registration.frame_queue->clear_locked();
}

}  // namespace

RuntimeEventDelivery deliver_runtime_event(terminal::TerminalViewerRegistry& registry,
                                           std::uint64_t process_id, TerminalRuntimeEvent event) {
  if (!event.attach_id) return RuntimeEventDelivery::dropped;
  const terminal::ViewerKey key{*event.attach_id, process_id};
  const std::optional<terminal::ViewerRegistration> registration = registry.find(key);
  if (!registration) return RuntimeEventDelivery::dropped;
  if (event.registration_generation && *event.registration_generation != registration->generation) {
    return RuntimeEventDelivery::dropped;
  }

  terminal::EventDeliveryResult result = terminal::EventDeliveryResult::closed;
  {
    std::lock_guard delivery(*registration->delivery_lock);
    // A viewer that attached again since the look-up must not be touched by this event.
    if (!terminal::viewer_registration_matches(registry, key, registration->generation)) {
      return RuntimeEventDelivery::dropped;
    }
    if (event.notice.status == terminal::kStatusSnapshotRequired) {
      drop_pending_frames(*registration);
    }
    result = terminal::try_deliver_terminal_event(
        *registration->event_channel, terminal::delivery::StatusNotice{std::move(event.notice)});
  }
  if (result == terminal::EventDeliveryResult::delivered) return RuntimeEventDelivery::delivered;
  terminal::evict_viewer_registration(registry, key, registration->generation);
  return RuntimeEventDelivery::suspended;
}

}  // namespace plax
