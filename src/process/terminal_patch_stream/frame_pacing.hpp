#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <variant>

#include "process/terminal_patch_stream/frame_pacing_state.hpp"
#include "process/terminal_patch_stream/viewer_registry.hpp"

// At most one delivery of frame patches per viewer registration every 16 ms: a patch that
// comes sooner is merged into the pending one and a deferred flush sends it when the
// window opens. Patches that leave are measured, queued and batched four at a time onto
// the frame channel.

namespace plax::terminal {

inline constexpr std::chrono::nanoseconds kFramePacingWindow{16'000'000};
/// Largest compact JSON of one frame patch (merged or not).
inline constexpr std::size_t kFramePatchMeasureLimit = 4'194'304;
inline constexpr std::size_t kFrameQueueMaxPatches = 64;
inline constexpr std::uint64_t kFrameQueueMaxBytes = 4'194'304;
/// Patches one batch carries at most.
inline constexpr std::size_t kFrameBatchMaxPatches = 4;

/// Where a viewer that cannot be given a patch must take a snapshot.
struct ResyncPoint {
  std::uint64_t run_epoch = 0;
  std::uint64_t screen_seq = 0;

  friend bool operator==(const ResyncPoint&, const ResyncPoint&) = default;
};

/// The patch with the length of its compact JSON, or its resync point when too large.
std::expected<MeasuredFramePatch, ResyncPoint> measure_frame_patch(FramePatch patch);

/// The pending patch extended by the newer one when it continues it exactly; a newer one
/// that is not beyond the pending one is dropped; anything else fails with the newer
/// patch's run epoch and to screen seq.
std::expected<MeasuredFramePatch, ResyncPoint> merge_pending_frame_patch(MeasuredFramePatch pending,
                                                                         MeasuredFramePatch newer);

namespace pace {
struct DeliverNow {
  MeasuredFramePatch patch;
};
struct ScheduleFlush {
  std::chrono::nanoseconds delay{0};
  std::uint64_t token = 0;
};
struct AlreadyScheduled {};
struct ResyncRequired {
  ResyncPoint point;
};
}  // namespace pace

using PaceOutcome = std::variant<pace::DeliverNow, pace::ScheduleFlush, pace::AlreadyScheduled,
                                 pace::ResyncRequired>;

/// Decides what to do with an incoming patch; the slot's lock is held by the caller.
PaceOutcome pace_frame_patch(PendingPatchSlot& slot, FramePatch patch,
                             std::chrono::steady_clock::time_point now);
/// The same for a patch whose measurement was already taken (or failed, with its resync
/// point).
PaceOutcome pace_frame_patch(PendingPatchSlot& slot,
                             std::expected<MeasuredFramePatch, ResyncPoint> measured,
                             std::chrono::steady_clock::time_point now);

/// Whether the slot's pacing window is open at `now`.
bool pacing_window_open(const PendingPatchSlot& slot, std::chrono::steady_clock::time_point now,
                        std::chrono::nanoseconds& elapsed);

/// Queues a measured patch; true on overflow (the queue was emptied and the patch dropped).
bool enqueue_viewer_frame(ViewerFrameQueue& queue, MeasuredFramePatch patch);

/// Encodes up to four queued patches as one batch and hands it, admitted, to the frame
/// channel; a refusal or a full channel suspends the viewer, a closed one evicts it.
void flush_viewer_frame_queue(TerminalViewerRegistry& registry, const ViewerKey& key,
                              const ViewerRegistration& registration, ResyncPoint report);

/// Queues a paced patch and flushes the queue; an overflow suspends the viewer.
void deliver_paced_patch(TerminalViewerRegistry& registry, const ViewerKey& key,
                         const ViewerRegistration& registration, MeasuredFramePatch patch,
                         ResyncPoint report);

}  // namespace plax::terminal
