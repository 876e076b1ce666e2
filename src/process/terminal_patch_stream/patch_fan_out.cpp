#include "process/terminal_patch_stream/patch_fan_out.hpp"

#include <utility>

#include "process/terminal_patch_stream/deferred_flush.hpp"
#include "process/terminal_patch_stream/frame_pacing.hpp"

namespace plax::terminal {

namespace {

void clear_pending_frames(const ViewerRegistration& registration) {
  {
    std::lock_guard lock(registration.pending_patch->mutex);
    registration.pending_patch->clear_locked();
  }
  std::lock_guard lock(registration.frame_queue->mutex);
  registration.frame_queue->clear_locked();
}

// Offers a notice on the event channel; a refusal suspends (`suspend_at` given) or evicts.
void offer_notice(TerminalViewerRegistry& registry, const ViewerKey& key,
                  const ViewerRegistration& registration, TerminalStatusChanged notice,
                  std::optional<ResyncPoint> suspend_at) {
  switch (try_deliver_terminal_event(*registration.event_channel,
                                     delivery::StatusNotice{std::move(notice)})) {
    case EventDeliveryResult::delivered:
      return;
    case EventDeliveryResult::refused:
      if (suspend_at) {
        suspend_viewer_subscription(
            registry, key, registration.generation, *registration.event_channel,
            static_cast<std::int64_t>(key.process_id), suspend_at->run_epoch,
            suspend_at->screen_seq, *registration.pending_patch);
        return;
      }
      [[fallthrough]];
    default:
      evict_viewer_registration(registry, key, registration.generation);
  }
}

void fan_out_frame_patch(boost::asio::io_context& io, const ViewerRegistryOwner& owner,
                         std::uint64_t process_id, FramePatch patch,
                         std::chrono::steady_clock::time_point now) {
  TerminalViewerRegistry& registry = *owner;
  const ViewerKey key{patch.attach_id, process_id};
  const std::optional<ViewerRegistration> registration = registry.find(key);
  if (!registration) return;
  std::lock_guard delivery(*registration->delivery_lock);
  if (!viewer_registration_matches(registry, key, registration->generation)) return;

  const ResyncPoint report{patch.run_epoch, patch.to_screen_seq};
  PaceOutcome outcome;
  {
    std::lock_guard lock(registration->pending_patch->mutex);
    outcome = pace_frame_patch(*registration->pending_patch, std::move(patch), now);
  }
  if (auto* now_outcome = std::get_if<pace::DeliverNow>(&outcome)) {
    deliver_paced_patch(registry, key, *registration, std::move(now_outcome->patch), report);
  } else if (auto* schedule = std::get_if<pace::ScheduleFlush>(&outcome)) {
    schedule_deferred_flush(
        io, DeferredFlush{owner, key, registration->generation, schedule->token}, schedule->delay);
  } else if (auto* resync = std::get_if<pace::ResyncRequired>(&outcome)) {
    clear_pending_frames(*registration);
    offer_notice(registry, key, *registration,
                 TerminalStatusChanged{key.attach_id, static_cast<std::int64_t>(process_id),
                                       resync->point.run_epoch, resync->point.screen_seq,
                                       std::string(kStatusSnapshotRequired)},
                 resync->point);
  }
}

}  // namespace

void deliver_history_delta(TerminalViewerRegistry& registry, const ViewerKey& key,
                           const ViewerRegistration& registration, TerminalHistoryDelta delta) {
  EventDeliveryResult result = EventDeliveryResult::closed;
  {
    std::lock_guard delivery(*registration.delivery_lock);
    // A viewer that attached again since the look-up holds a snapshot newer than this
    // delta; its old registration must not be fed either.
    if (!viewer_registration_matches(registry, key, registration.generation)) return;
    result = try_deliver_terminal_event(*registration.event_channel,
                                        delivery::HistoryDelta{std::move(delta)});
  }
  if (result != EventDeliveryResult::delivered) {
    evict_viewer_registration(registry, key, registration.generation);
  }
}

void deliver_terminal_status_notice(TerminalViewerRegistry& registry, std::uint64_t process_id,
                                    TerminalStatusChanged notice) {
  const ViewerKey key{notice.attach_id.value_or(""), process_id};
  const std::optional<ViewerRegistration> registration = registry.find(key);
  if (!registration) return;
  std::lock_guard delivery(*registration->delivery_lock);
  if (!viewer_registration_matches(registry, key, registration->generation)) return;
  if (notice.status == kStatusSnapshotRequired) clear_pending_frames(*registration);
  offer_notice(registry, key, *registration, std::move(notice), std::nullopt);
}

void fan_out_terminal_patches(boost::asio::io_context& io, const ViewerRegistryOwner& registry,
                              std::uint64_t process_id, PatchStreamUpdate update,
                              std::chrono::steady_clock::time_point now) {
  for (FramePatch& patch : update.frame_patches) {
    fan_out_frame_patch(io, registry, process_id, std::move(patch), now);
  }
  for (TerminalHistoryDelta& delta : update.history_deltas) {
    const ViewerKey key{delta.attach_id, process_id};
    const std::optional<ViewerRegistration> registration = registry->find(key);
    if (!registration) continue;
    deliver_history_delta(*registry, key, *registration, std::move(delta));
  }
  if (!update.published_run_epoch || !update.published_screen_seq) return;
  for (std::string& attach_id : update.resync) {
    deliver_terminal_status_notice(
        *registry, process_id,
        TerminalStatusChanged{std::move(attach_id), static_cast<std::int64_t>(process_id),
                              *update.published_run_epoch, *update.published_screen_seq,
                              std::string(kStatusSnapshotRequired)});
  }
}

void fan_out_terminal_patches(boost::asio::io_context& io, const ViewerRegistryOwner& registry,
                              std::uint64_t process_id, PatchStreamUpdate update) {
  fan_out_terminal_patches(io, registry, process_id, std::move(update),
                           std::chrono::steady_clock::now());
}

}  // namespace plax::terminal
