#include "process/manager/delivery_notices/delivery_notices.hpp"

#include <fmt/format.h>
#include <mutex>
#include <span>
#include <utility>

#include "process/terminal_patch_stream/frame_patch_batch.hpp"
#include "process/terminal_patch_stream/viewer_channel.hpp"

namespace plax {
namespace {

using terminal::EventDeliveryResult;
using terminal::ViewerKey;
using terminal::ViewerRegistration;

void drop_pending_frames(const ViewerRegistration& registration) {
  {
    std::lock_guard lock(registration.pending_patch->mutex);
    registration.pending_patch->clear_locked();
  }
  std::lock_guard lock(registration.frame_queue->mutex);
  registration.frame_queue->clear_locked();
}

bool is_snapshot_required(const terminal::TerminalDelivery& message) {
  const auto* notice = std::get_if<terminal::delivery::StatusNotice>(&message);
  return notice != nullptr && notice->notice.status == terminal::kStatusSnapshotRequired;
}

// One patch as one receipt frame on the frame channel, admitted against the viewer's budget.
EventDeliveryResult offer_frame_patch(terminal::TerminalFrameChannel& channel,
                                      const terminal::FramePatch& patch) {
  const terminal::MsgpackBytes encoded =
      terminal::encode_frame_patch_batch(std::span<const terminal::FramePatch>(&patch, 1));
  std::lock_guard lock(channel.delivery_mutex);
  if (channel.queue->closed()) return EventDeliveryResult::closed;
  std::optional<terminal::DeliveryTicket> ticket =
      terminal::admit_into_delivery_scope(channel.scope, terminal::DeliveryKind::frame_data,
                                          encoded.size() + terminal::kReceiptFrameHeaderBytes);
  if (!ticket || encoded.empty()) return EventDeliveryResult::refused;
  std::vector<std::uint8_t> frame = terminal::build_receipt_frame(ticket->receipt(), encoded);
  switch (channel.queue->offer({std::move(frame), std::move(*ticket)})) {
    case terminal::ChannelOffer::delivered:
      return EventDeliveryResult::delivered;
    case terminal::ChannelOffer::full:
      return EventDeliveryResult::refused;
    default:
      return EventDeliveryResult::closed;
  }
}

void deliver_frame_patch_once(DeliveryNoticeHub hub, const NoticeDelivery& delivery,
                              std::string_view item_key, const terminal::FramePatch& patch) {
  const ViewerKey key{patch.attach_id, static_cast<std::uint64_t>(delivery.process_id)};
  const std::optional<ViewerRegistration> registration = hub.registry.find(key);
  if (!registration) return;
  EventDeliveryResult result = EventDeliveryResult::closed;
  {
    std::lock_guard lock(*registration->delivery_lock);
    if (!terminal::viewer_registration_matches(hub.registry, key, registration->generation)) return;
    // The viewer got it in an earlier run of this delivery.
    if (hub.ledger.item_delivered(key, registration->generation, delivery.delivery_id, item_key)) {
      return;
    }
    result = offer_frame_patch(*registration->frame_channel, patch);
    if (result == EventDeliveryResult::delivered) {
      hub.ledger.record_item_delivered(key, registration->generation, delivery.delivery_id,
                                       item_key, delivery.root_id);
      return;
    }
    if (result == EventDeliveryResult::refused) {
      terminal::suspend_viewer_subscription(
          hub.registry, key, registration->generation, *registration->event_channel,
          delivery.process_id, patch.run_epoch, patch.to_screen_seq, *registration->pending_patch);
      return;
    }
  }
  terminal::evict_viewer_registration(hub.registry, key, registration->generation);
}

}  // namespace

OnceDelivery deliver_once_to_registration(DeliveryNoticeHub hub, const NoticeDelivery& delivery,
                                          const ViewerKey& key,
                                          const ViewerRegistration& registration,
                                          std::string_view item_key,
                                          terminal::TerminalDelivery message) {
  std::lock_guard lock(*registration.delivery_lock);
  if (!terminal::viewer_registration_matches(hub.registry, key, registration.generation)) {
    return OnceDelivery::closed;
  }
  if (hub.ledger.item_delivered(key, registration.generation, delivery.delivery_id, item_key)) {
    return OnceDelivery::already_delivered;
  }
  const bool snapshot_required = is_snapshot_required(message);
  switch (terminal::try_deliver_terminal_event(*registration.event_channel, std::move(message))) {
    case EventDeliveryResult::delivered:
      break;
    case EventDeliveryResult::refused:
      return OnceDelivery::refused;
    default:
      return OnceDelivery::closed;
  }
  hub.ledger.record_item_delivered(key, registration.generation, delivery.delivery_id, item_key,
                                   delivery.root_id);
  if (snapshot_required) drop_pending_frames(registration);
  return OnceDelivery::delivered;
}

void deliver_notice_once(DeliveryNoticeHub hub, const NoticeDelivery& delivery,
                         std::string_view item_key, TerminalRuntimeEvent notice) {
  if (!notice.attach_id) return;
  const ViewerKey key{*notice.attach_id, static_cast<std::uint64_t>(delivery.process_id)};
  const std::optional<ViewerRegistration> registration = hub.registry.find(key);
  if (!registration) return;
  if (notice.registration_generation &&
      *notice.registration_generation != registration->generation) {
    return;
  }
  const OnceDelivery outcome =
      deliver_once_to_registration(hub, delivery, key, *registration, item_key,
                                   terminal::delivery::StatusNotice{std::move(notice.notice)});
  if (outcome == OnceDelivery::refused || outcome == OnceDelivery::closed) {
    // Does nothing when the registration was replaced or removed meanwhile.
    terminal::evict_viewer_registration(hub.registry, key, registration->generation);
  }
}

void fan_out_delivery_patches(DeliveryNoticeHub hub, const NoticeDelivery& delivery,
                              std::string_view effect, TerminalDeliveryBatch batch) {
  if (hub.ledger.effect_complete(delivery.process_id, delivery.delivery_id, effect)) return;
  for (std::size_t i = 0; i < batch.frame_patches.size(); ++i) {
    deliver_frame_patch_once(hub, delivery, fmt::format("{}:patch:{}", effect, i),
                             batch.frame_patches[i]);
  }
  for (std::size_t i = 0; i < batch.history_deltas.size(); ++i) {
    terminal::TerminalHistoryDelta& delta = batch.history_deltas[i];
    const ViewerKey key{delta.attach_id, static_cast<std::uint64_t>(delivery.process_id)};
    const std::optional<ViewerRegistration> registration = hub.registry.find(key);
    if (!registration) continue;
    const OnceDelivery outcome = deliver_once_to_registration(
        hub, delivery, key, *registration, fmt::format("{}:history:{}", effect, i),
        terminal::delivery::HistoryDelta{std::move(delta), std::nullopt});
    if (outcome == OnceDelivery::refused || outcome == OnceDelivery::closed) {
      terminal::evict_viewer_registration(hub.registry, key, registration->generation);
    }
  }
  if (batch.snapshot_required) {
    for (std::size_t i = 0; i < batch.invalidation_targets.size(); ++i) {
      DeliveryInvalidationTarget& target = batch.invalidation_targets[i];
      TerminalRuntimeEvent notice{
          target.attach_id, std::nullopt,
          terminal::TerminalStatusChanged{target.attach_id, delivery.process_id, target.run_epoch,
                                          target.screen_seq,
                                          std::string(terminal::kStatusSnapshotRequired)}};
      deliver_notice_once(hub, delivery, fmt::format("{}:invalidation:{}", effect, i),
                          std::move(notice));
    }
  }
  hub.ledger.mark_effect_complete(delivery.process_id, delivery.delivery_id, effect,
                                  delivery.root_id);
}

void deliver_notice_list_once(DeliveryNoticeHub hub, const NoticeDelivery& delivery,
                              std::string_view effect, std::vector<TerminalRuntimeEvent> notices) {
  if (hub.ledger.effect_complete(delivery.process_id, delivery.delivery_id, effect)) return;
  for (std::size_t i = 0; i < notices.size(); ++i) {
    deliver_notice_once(hub, delivery, fmt::format("{}:{}", effect, i), std::move(notices[i]));
  }
  hub.ledger.mark_effect_complete(delivery.process_id, delivery.delivery_id, effect,
                                  delivery.root_id);
}

void emit_runtime_events(terminal::TerminalViewerRegistry& registry, std::int64_t process_id,
                         std::vector<TerminalRuntimeEvent> notices) {
  for (TerminalRuntimeEvent& notice : notices) {
    deliver_runtime_event(registry, static_cast<std::uint64_t>(process_id), std::move(notice));
  }
}

}  // namespace plax
