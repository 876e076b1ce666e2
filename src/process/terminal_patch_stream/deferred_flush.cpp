#include "process/terminal_patch_stream/deferred_flush.hpp"

#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <utility>

#include "process/terminal_patch_stream/frame_pacing.hpp"

namespace plax::terminal {

void schedule_deferred_flush(boost::asio::io_context& io, DeferredFlush flush,
                             std::chrono::nanoseconds delay) {
  auto timer = std::make_shared<boost::asio::steady_timer>(io, delay);
  timer->async_wait([timer, &io, flush = std::move(flush)](const boost::system::error_code& ec) {
    if (ec) return;
    run_deferred_flush(io, flush, std::chrono::steady_clock::now());
  });
}

void run_deferred_flush(boost::asio::io_context& io, const DeferredFlush& flush,
                        std::chrono::steady_clock::time_point now) {
  TerminalViewerRegistry& registry = *flush.registry;
  const std::optional<ViewerRegistration> registration = registry.find(flush.key);
  if (!registration || registration->generation != flush.generation) return;

  std::lock_guard delivery(*registration->delivery_lock);
  if (!viewer_registration_matches(registry, flush.key, flush.generation)) return;

  PendingPatchSlot& slot = *registration->pending_patch;
  std::optional<MeasuredFramePatch> patch;
  std::chrono::nanoseconds elapsed{0};
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.flush_scheduled || slot.flush_token != flush.token) return;
    patch = std::exchange(slot.pending_patch, std::nullopt);
    if (!patch) {
      slot.flush_scheduled = false;
      return;
    }
    if (!pacing_window_open(slot, now, elapsed)) {
      // A patch left through the fan-out meanwhile: wait out the rest of its window.
      slot.pending_patch = std::move(patch);
      schedule_deferred_flush(io, flush, kFramePacingWindow - elapsed);
      return;
    }
    slot.flush_scheduled = false;
    slot.last_flush = now;
  }
  const ResyncPoint report{patch->patch.run_epoch, patch->patch.to_screen_seq};
  deliver_paced_patch(registry, flush.key, *registration, std::move(*patch), report);
}

}  // namespace plax::terminal
