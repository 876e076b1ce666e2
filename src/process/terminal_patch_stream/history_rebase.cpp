#include "process/terminal_patch_stream/history_rebase.hpp"

#include <utility>

#include "common/log.hpp"
#include "process/terminal_patch_stream/patch_stream_publish.hpp"

namespace plax::terminal {

HistoryRebaseResult invalidate_frontiers_on_history_rebase(TerminalPatchStream& stream,
                                                           TerminalScreenState screen, bool force,
                                                           TerminalHistoryChange change) {
  screen.modes.synchronized_output_mode = false;
  if (stream.viewers.empty()) {
    if (stream.baseline) {
      log_raw_line(fmt::format(
          "[terminal-patch-stream-frontier-invalidated-on-history-rebase] terminal_id={} "
          "run_epoch={} screen_seq={} history_anchor_line_id={}",
          screen.terminal_id, screen.run_epoch, screen.screen_sequence,
          optional_text(screen.history_anchor_line_id)));
      stream.baseline.reset();
    }
    stream.buffered_screen.reset();
    stream.synchronized_output_began.reset();
    stream.detached_buffering_began.reset();
    stream.force_reset_on_next_publish = false;
    stream.force_snapshot_pending = false;
    stream.pending_history_change.reset();
    stream.recent_patches.clear();
    stream.recent_history_deltas.clear();
  } else {
    force = true;
  }

  // The synchronized-output boundary with the mode off: it takes the terminal id and
  // publishes at once, forced when a snapshot was pending.
  stream.terminal_id = screen.terminal_id;
  force = force || std::exchange(stream.force_snapshot_pending, false);
  HistoryRebaseResult result;
  result.picture = screen;
  result.update = publish_screen_state(stream, std::move(screen), force, std::move(change));

  // The stream's picture: the baseline when a picture is still held back, or when the
  // baseline is the picture just handed in; else that picture.
  const FrameKey published = result.picture.frame_key();
  if (stream.baseline && (stream.buffered_screen || stream.baseline->frame_key() == published)) {
    result.picture = *stream.baseline;
  }
  return result;
}

}  // namespace plax::terminal
