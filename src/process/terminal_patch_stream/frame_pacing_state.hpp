#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "process/terminal/publication/patch_stream_records.hpp"

// The pacing state of one viewer registration: the patch waiting for its window and the
// measured patches waiting to be batched onto the frame channel.

namespace plax::terminal {

/// A frame patch with the length of its compact JSON.
struct MeasuredFramePatch {
  FramePatch patch;
  std::uint64_t size = 0;
};

/// The patch held back until the registration's pacing window opens.
struct PendingPatchSlot {
  std::mutex mutex;
  /// A deferred flush is expected to act on this slot, with `flush_token`.
  bool flush_scheduled = false;
  std::uint64_t flush_token = 0;
  std::optional<MeasuredFramePatch> pending_patch;
  /// When a patch last left this slot for delivery.
  std::optional<std::chrono::steady_clock::time_point> last_flush;
  /// The last token handed out.
  std::uint64_t token_counter = 0;

  /// Drops the pending patch and turns any sleeping flush into a no-op. Lock held.
  void clear_locked() noexcept {
    pending_patch.reset();
    flush_scheduled = false;
  }
};

/// Measured patches waiting to be batched, oldest first.
struct ViewerFrameQueue {
  std::mutex mutex;
  std::deque<MeasuredFramePatch> patches;
  std::uint64_t queued_bytes = 0;
  /// A closed queue accepts nothing.
  bool closed = false;

  /// Drops every queued patch. Lock held.
  void clear_locked() noexcept {
    patches.clear();
    queued_bytes = 0;
  }
};

}  // namespace plax::terminal
