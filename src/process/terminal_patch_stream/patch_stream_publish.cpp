#include "process/terminal_patch_stream/patch_stream_publish.hpp"

#include <utility>

#include "process/terminal_patch_stream/frame_row_ops.hpp"
#include "process/terminal_patch_stream/screen_row_diff.hpp"
#include "process/terminal_patch_stream/viewer_catch_up.hpp"

namespace plax::terminal {

namespace {

bool rows_all_equal(const TerminalScreenState& a, const TerminalScreenState& b) {
  if (a.frame_rows.size() != b.frame_rows.size()) return false;
  for (std::size_t i = 0; i < a.frame_rows.size(); ++i) {
    if (!frame_rows_equal(a.frame_rows[i], b.frame_rows[i])) return false;
  }
  return true;
}

// The title takes no part: a new title alone is not a new picture.
bool unchanged(const TerminalScreenState& base, const TerminalScreenState& s) {
  return base.terminal_id == s.terminal_id && base.run_epoch == s.run_epoch &&
         base.history_generation == s.history_generation &&
         base.screen_sequence == s.screen_sequence && base.rows == s.rows && base.cols == s.cols &&
         base.buffer_kind == s.buffer_kind && base.cursor == s.cursor && base.modes == s.modes &&
         base.viewport == s.viewport && base.history_anchor_line_id == s.history_anchor_line_id &&
         rows_all_equal(base, s);
}

bool reset_required(const TerminalPatchStream& stream, const TerminalScreenState& base,
                    const TerminalScreenState& s, bool force) {
  if (force || stream.force_reset_on_next_publish) return true;
  if (base.terminal_id != s.terminal_id || base.run_epoch != s.run_epoch) return true;
  if (base.rows != s.rows || base.cols != s.cols) return true;
  const std::uint64_t old_seq = base.screen_sequence;
  const std::uint64_t new_seq = s.screen_sequence;
  // A held picture may have skipped sequence numbers; otherwise every step is one.
  if (!stream.buffered_screen && old_seq < new_seq) return new_seq != old_seq + 1;
  return old_seq >= new_seq;
}

void append_state_ops(std::vector<FrameOp>& ops, const TerminalScreenState& base,
                      const TerminalScreenState& s) {
  if (s.cursor != base.cursor) ops.emplace_back(frame_op::SetCursor{s.cursor});
  if (s.modes != base.modes) ops.emplace_back(frame_op::SetModes{s.modes});
  if (s.buffer_kind != base.buffer_kind) ops.emplace_back(frame_op::SetBufferKind{s.buffer_kind});
  if (s.viewport != base.viewport) ops.emplace_back(frame_op::SetViewportState{s.viewport});
  if (s.history_anchor_line_id != base.history_anchor_line_id) {
    ops.emplace_back(frame_op::SetHistoryAnchor{s.history_anchor_line_id});
  }
}

// The picture becomes the baseline and the stream starts over from it.
PatchStreamUpdate start_over(TerminalPatchStream& stream, TerminalScreenState screen) {
  screen.row_digests = screen_row_fingerprints(screen);
  PatchStreamUpdate update;
  update.published_run_epoch = screen.run_epoch;
  update.published_screen_seq = screen.screen_sequence;
  stream.baseline = std::move(screen);
  stream.buffered_screen.reset();
  stream.synchronized_output_began.reset();
  stream.detached_buffering_began.reset();
  stream.force_reset_on_next_publish = false;
  stream.pending_history_change.reset();
  stream.recent_patches.clear();
  stream.recent_history_deltas.clear();
  update.resync = take_viewers_needing_resync(stream);
  return update;
}

}  // namespace

PatchStreamUpdate publish_screen_state(TerminalPatchStream& stream, TerminalScreenState screen,
                                       bool force, TerminalHistoryChange change) {
  std::optional<TerminalScreenState> baseline = std::exchange(stream.baseline, std::nullopt);
  if (!baseline) {
    // The first picture after creation keeps the detachment instant as it was.
    const auto detached = stream.detached_buffering_began;
    PatchStreamUpdate update = start_over(stream, std::move(screen));
    stream.detached_buffering_began = detached;
    return update;
  }
  if (!force && !stream.buffered_screen && unchanged(*baseline, screen)) {
    stream.baseline = std::move(baseline);
    return {};
  }
  if (reset_required(stream, *baseline, screen, force)) {
    return start_over(stream, std::move(screen));
  }

  screen.row_digests = screen_row_fingerprints(screen);
  std::vector<FrameOp> ops;
  diff_screen_rows(ops, *baseline, baseline->row_digests, screen, screen.row_digests);
  append_state_ops(ops, *baseline, screen);

  const std::uint64_t run_epoch = screen.run_epoch;
  const std::uint64_t generation = screen.history_generation;
  const std::uint64_t to = screen.screen_sequence;
  record_frame_patch(stream, RecordedFramePatch{std::move(ops), run_epoch, generation,
                                                baseline->screen_sequence, to});

  const std::uint64_t from =
      stream.buffered_screen ? stream.buffered_screen->screen_sequence : baseline->screen_sequence;
  stream.baseline = std::move(screen);
  stream.buffered_screen.reset();
  stream.synchronized_output_began.reset();
  stream.detached_buffering_began.reset();
  stream.force_reset_on_next_publish = false;

  TerminalHistoryChange merged = merge_history_change(
      std::exchange(stream.pending_history_change, std::nullopt), std::move(change));
  if (from < to) {
    record_history_delta(stream,
                         RecordedHistoryDelta{std::move(merged), generation, run_epoch, from, to});
  } else if (merged.kind != HistoryChangeKind::none) {
    stream.pending_history_change = std::move(merged);
  }

  PatchStreamUpdate update;
  update.published_run_epoch = run_epoch;
  update.published_screen_seq = to;
  deliver_to_viewers(stream, run_epoch, generation, to, update);
  return update;
}

std::expected<PatchStreamUpdate, LockPoisoned> publish_output_batch(TerminalPatchStreamLock& lock,
                                                                    TerminalScreenState screen,
                                                                    TerminalHistoryChange change) {
  auto guard = lock.lock();
  if (!guard) return std::unexpected(guard.error());
  TerminalPatchStream& stream = **guard;
  const ViewerFrontier published{screen.run_epoch, screen.history_generation,
                                 screen.screen_sequence};
  const bool already_baseline =
      stream.baseline &&
      ViewerFrontier{stream.baseline->run_epoch, stream.baseline->history_generation,
                     stream.baseline->screen_sequence} == published;
  PatchStreamUpdate update =
      publish_screen_state(stream, std::move(screen), false, std::move(change));
  if (already_baseline) stream.viewer_frontier = published;
  return update;
}

}  // namespace plax::terminal
