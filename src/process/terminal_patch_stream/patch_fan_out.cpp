#include "process/terminal_patch_stream/patch_fan_out.hpp"

#include <tuple>
#include <utility>
#include <vector>

#include "process/terminal_patch_stream/deferred_flush.hpp"
#include "process/terminal_patch_stream/frame_pacing.hpp"
#include "process/terminal_patch_stream/record_encodings.hpp"

namespace plax::terminal {

namespace {

// One publication hands copies of the same patch or delta to several viewers, differing only
// in the attach id. Each is measured once without it; a copy adds its own attach id's length.
class SharedMeasurements {
 public:
  std::expected<MeasuredFramePatch, ResyncPoint> frame_patch(FramePatch patch) {
    const auto key = std::make_tuple(patch.run_epoch, patch.history_generation,
                                     patch.from_screen_seq, patch.to_screen_seq, patch.ops.size());
    const std::optional<std::size_t> rest = find_or_measure(patches_, key, patch, [](auto& p) {
      return measure_compact_json(p, kFramePatchMeasureLimit);
    });
    const std::optional<std::size_t> size =
        with_attach_id(rest, patch.attach_id, kFramePatchMeasureLimit);
    if (!size) return std::unexpected(ResyncPoint{patch.run_epoch, patch.to_screen_seq});
    return MeasuredFramePatch{std::move(patch), *size};
  }

  std::optional<std::size_t> history_delta(TerminalHistoryDelta& delta) {
    const auto key = std::make_tuple(
        delta.run_epoch, delta.history_generation, delta.from_screen_seq, delta.to_screen_seq,
        delta.start_line_id, delta.end_line_id, delta.lines.size(), delta.history_anchor_line_id,
        delta.reset, delta.lines_omitted, delta.has_more_above);
    const std::optional<std::size_t> rest = find_or_measure(deltas_, key, delta, [](auto& d) {
      return measure_receipt_envelope(d, kHistoryDeltaLimit);
    });
    return with_attach_id(rest, delta.attach_id, kHistoryDeltaLimit);
  }

 private:
  static constexpr std::size_t kHistoryDeltaLimit =
      kDeliveryByteLimits[static_cast<std::size_t>(DeliveryKind::frame_data)];
  using PatchKey =
      std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::size_t>;
  using DeltaKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                              std::optional<std::uint64_t>, std::optional<std::uint64_t>,
                              std::size_t, std::optional<std::uint64_t>, bool, bool, bool>;

  template <class Key, class Record, class Measure>
  static std::optional<std::size_t> find_or_measure(
      std::vector<std::pair<Key, std::optional<std::size_t>>>& memo, const Key& key, Record& record,
      Measure measure) {
    for (const auto& [k, size] : memo) {
      if (k == key) return size;
    }
    std::string attach_id = std::exchange(record.attach_id, std::string());
    std::optional<std::size_t> size = measure(record);
    record.attach_id = std::move(attach_id);
    memo.emplace_back(key, size);
    return size;
  }

  // The measurement without an attach id held its empty string, two quote bytes.
  static std::optional<std::size_t> with_attach_id(std::optional<std::size_t> rest,
                                                   std::string_view attach_id, std::size_t limit) {
    if (!rest) return std::nullopt;
    const std::size_t size = *rest - 2 + json_string_size(attach_id);
    if (size > limit) return std::nullopt;
    return size;
  }

  std::vector<std::pair<PatchKey, std::optional<std::size_t>>> patches_;
  std::vector<std::pair<DeltaKey, std::optional<std::size_t>>> deltas_;
};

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
                         std::chrono::steady_clock::time_point now,
                         SharedMeasurements& measurements) {
  TerminalViewerRegistry& registry = *owner;
  const ViewerKey key{patch.attach_id, process_id};
  const std::optional<ViewerRegistration> registration = registry.find(key);
  if (!registration) return;
  std::lock_guard delivery(*registration->delivery_lock);
  if (!viewer_registration_matches(registry, key, registration->generation)) return;

  const ResyncPoint report{patch.run_epoch, patch.to_screen_seq};
  auto measured = measurements.frame_patch(std::move(patch));
  PaceOutcome outcome;
  {
    std::lock_guard lock(registration->pending_patch->mutex);
    outcome = pace_frame_patch(*registration->pending_patch, std::move(measured), now);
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
  deliver_history_delta(registry, key, registration, delivery::HistoryDelta{std::move(delta)});
}

void deliver_history_delta(TerminalViewerRegistry& registry, const ViewerKey& key,
                           const ViewerRegistration& registration, delivery::HistoryDelta delta) {
  EventDeliveryResult result = EventDeliveryResult::closed;
  {
    std::lock_guard delivery(*registration.delivery_lock);
    // A viewer that attached again since the look-up holds a snapshot newer than this
    // delta; its old registration must not be fed either.
    if (!viewer_registration_matches(registry, key, registration.generation)) return;
    result = try_deliver_terminal_event(*registration.event_channel, std::move(delta));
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
  SharedMeasurements measurements;
  for (FramePatch& patch : update.frame_patches) {
    fan_out_frame_patch(io, registry, process_id, std::move(patch), now, measurements);
  }
  for (TerminalHistoryDelta& delta : update.history_deltas) {
    const ViewerKey key{delta.attach_id, process_id};
    const std::optional<ViewerRegistration> registration = registry->find(key);
    if (!registration) continue;
    const std::optional<std::size_t> size = measurements.history_delta(delta);
    delivery::HistoryDelta message{std::move(delta), size};
    // A delta too large for any viewer is left to admission, which counts it as oversized.
    if (!size) message.measured_size.reset();
    deliver_history_delta(*registry, key, *registration, std::move(message));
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
