#include "process/terminal_patch_stream/frame_pacing.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "process/terminal_patch_stream/frame_patch_batch.hpp"
#include "process/terminal_patch_stream/record_encodings.hpp"

namespace plax::terminal {

namespace {

ResyncPoint resync_point_of(const FramePatch& patch) {
  return {patch.run_epoch, patch.to_screen_seq};
}

std::expected<MeasuredFramePatch, ResyncPoint> take_candidate(PendingPatchSlot& slot,
                                                              MeasuredFramePatch incoming) {
  std::optional<MeasuredFramePatch> pending = std::exchange(slot.pending_patch, std::nullopt);
  if (!pending) return incoming;
  return merge_pending_frame_patch(std::move(*pending), std::move(incoming));
}

std::uint64_t next_token(std::uint64_t counter) noexcept {
  return counter == std::numeric_limits<std::uint64_t>::max() ? 1 : counter + 1;
}

}  // namespace

std::expected<MeasuredFramePatch, ResyncPoint> measure_frame_patch(FramePatch patch) {
  const std::optional<std::size_t> size = measure_compact_json(patch, kFramePatchMeasureLimit);
  if (!size) return std::unexpected(resync_point_of(patch));
  return MeasuredFramePatch{std::move(patch), *size};
}

std::expected<MeasuredFramePatch, ResyncPoint> merge_pending_frame_patch(MeasuredFramePatch pending,
                                                                         MeasuredFramePatch newer) {
  const FramePatch& p = pending.patch;
  const FramePatch& n = newer.patch;
  const bool same_header = p.attach_id == n.attach_id && p.terminal_id == n.terminal_id &&
                           p.run_epoch == n.run_epoch &&
                           p.history_generation == n.history_generation;
  if (same_header && n.to_screen_seq <= p.to_screen_seq) return pending;
  if (!same_header || n.from_screen_seq != p.to_screen_seq) {
    return std::unexpected(resync_point_of(n));
  }
  FramePatch merged = std::move(pending.patch);
  merged.to_screen_seq = n.to_screen_seq;
  merged.ops.insert(merged.ops.end(), std::make_move_iterator(newer.patch.ops.begin()),
                    std::make_move_iterator(newer.patch.ops.end()));
  return measure_frame_patch(std::move(merged));
}

bool pacing_window_open(const PendingPatchSlot& slot, std::chrono::steady_clock::time_point now,
                        std::chrono::nanoseconds& elapsed) {
  elapsed = std::chrono::nanoseconds{0};
  if (!slot.last_flush) return true;
  if (now > *slot.last_flush) elapsed = now - *slot.last_flush;
  return elapsed >= kFramePacingWindow;
}

PaceOutcome pace_frame_patch(PendingPatchSlot& slot, FramePatch patch,
                             std::chrono::steady_clock::time_point now) {
  return pace_frame_patch(slot, measure_frame_patch(std::move(patch)), now);
}

PaceOutcome pace_frame_patch(PendingPatchSlot& slot,
                             std::expected<MeasuredFramePatch, ResyncPoint> measured,
                             std::chrono::steady_clock::time_point now) {
  if (!measured) {
    slot.clear_locked();
    return pace::ResyncRequired{measured.error()};
  }
  std::chrono::nanoseconds elapsed{0};
  if (pacing_window_open(slot, now, elapsed)) {
    slot.flush_scheduled = false;
    auto candidate = take_candidate(slot, std::move(*measured));
    if (!candidate) return pace::ResyncRequired{candidate.error()};
    slot.last_flush = now;
    return pace::DeliverNow{std::move(*candidate)};
  }
  auto candidate = take_candidate(slot, std::move(*measured));
  if (!candidate) {
    slot.flush_scheduled = false;
    return pace::ResyncRequired{candidate.error()};
  }
  slot.pending_patch = std::move(*candidate);
  if (slot.flush_scheduled) return pace::AlreadyScheduled{};
  slot.token_counter = next_token(slot.token_counter);
  slot.flush_token = slot.token_counter;
  slot.flush_scheduled = true;
  return pace::ScheduleFlush{kFramePacingWindow - elapsed, slot.flush_token};
}

bool enqueue_viewer_frame(ViewerFrameQueue& queue, MeasuredFramePatch patch) {
  std::lock_guard lock(queue.mutex);
  if (queue.closed) return false;
  const std::uint64_t room =
      kFrameQueueMaxBytes - std::min(kFrameQueueMaxBytes, queue.queued_bytes);
  if (patch.size > room || queue.patches.size() >= kFrameQueueMaxPatches) {
    queue.clear_locked();
    return true;
  }
  queue.queued_bytes += patch.size;
  queue.patches.push_back(std::move(patch));
  return false;
}

void flush_viewer_frame_queue(TerminalViewerRegistry& registry, const ViewerKey& key,
                              const ViewerRegistration& registration, ResyncPoint report) {
  std::vector<FramePatch> batch;
  {
    ViewerFrameQueue& queue = *registration.frame_queue;
    std::lock_guard lock(queue.mutex);
    if (queue.closed || queue.patches.empty()) return;
    while (!queue.patches.empty() && batch.size() < kFrameBatchMaxPatches) {
      queue.queued_bytes -= queue.patches.front().size;
      batch.push_back(std::move(queue.patches.front().patch));
      queue.patches.pop_front();
    }
  }
  const MsgpackBytes encoded = encode_frame_patch_batch(batch);
  if (encoded.empty()) return;

  TerminalFrameChannel& channel = *registration.frame_channel;
  EventDeliveryResult result = EventDeliveryResult::closed;
  {
    std::lock_guard lock(channel.delivery_mutex);
    if (!channel.queue->closed()) {
      std::optional<DeliveryTicket> ticket = admit_into_delivery_scope(
          channel.scope, DeliveryKind::frame_data, encoded.size() + kReceiptFrameHeaderBytes);
      if (!ticket) {
        result = EventDeliveryResult::refused;
      } else {
        std::vector<std::uint8_t> frame = build_receipt_frame(ticket->receipt(), encoded);
        switch (channel.queue->offer({std::move(frame), std::move(*ticket)})) {
          case ChannelOffer::delivered:
            return;
          case ChannelOffer::full:
            result = EventDeliveryResult::refused;
            break;
          default:
            break;
        }
      }
    }
  }
  if (result == EventDeliveryResult::closed) {
    evict_viewer_registration(registry, key, registration.generation);
    return;
  }
  suspend_viewer_subscription(registry, key, registration.generation, *registration.event_channel,
                              static_cast<std::int64_t>(key.process_id), report.run_epoch,
                              report.screen_seq, *registration.pending_patch);
}

void deliver_paced_patch(TerminalViewerRegistry& registry, const ViewerKey& key,
                         const ViewerRegistration& registration, MeasuredFramePatch patch,
                         ResyncPoint report) {
  if (enqueue_viewer_frame(*registration.frame_queue, std::move(patch))) {
    suspend_viewer_subscription(registry, key, registration.generation, *registration.event_channel,
                                static_cast<std::int64_t>(key.process_id), report.run_epoch,
                                report.screen_seq, *registration.pending_patch);
    return;
  }
  flush_viewer_frame_queue(registry, key, registration, report);
}

}  // namespace plax::terminal
