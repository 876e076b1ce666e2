#include "process/terminal/publication/sync_output_gate.hpp"

#include <fmt/format.h>

#include <utility>

#include "common/log.hpp"

namespace plax::terminal {

namespace {

bool at_least_stall_limit(StreamInstant since, StreamInstant now) noexcept {
  return whole_seconds_between(since, now) >= kSyncOutputStallLimit.count();
}

void install_blank_base(TerminalPatchStreamState& s, const TerminalDocumentHeader& header) {
  TerminalDocumentHeader blank = blank_frame_for_header(header);
  blank.row_digests = frame_row_digests(blank.frame_rows, blank.row_digests);
  s.base_frame = std::move(blank);
}

}  // namespace

std::int64_t whole_seconds_between(StreamInstant since, StreamInstant now) noexcept {
  if (now <= since) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
}

TerminalDocumentHeader blank_frame_for_header(const TerminalDocumentHeader& header) {
  TerminalDocumentHeader blank;
  blank.terminal_id = header.terminal_id;
  blank.run_epoch = header.run_epoch;
  blank.history_generation = header.history_generation;
  blank.screen_sequence = header.screen_sequence;
  blank.cols = header.cols;
  blank.rows = header.rows;
  const auto empty = std::make_shared<const RenderedRow>();
  blank.frame_rows.assign(header.rows, FrameRow{empty, false});
  blank.row_digests.assign(header.rows, rendered_row_digest(*empty));
  blank.viewport = TerminalViewportState{
      0, static_cast<std::uint16_t>(header.rows == 0 ? 0 : header.rows - 1), false};
  blank.cursor = CursorState{0, 0, true, CursorShape::block};
  blank.modes = TerminalModes{};
  blank.modes.cursor_visible = true;
  return blank;
}

TerminalPatchOutcome submit_frame_to_patch_stream(TerminalPatchStreamState& s,
                                                  TerminalDocumentHeader header, bool force,
                                                  std::optional<HistoryDelta> history_delta,
                                                  StreamInstant now) {
  bool force_snapshot = force;
  if (!force) force_snapshot = std::exchange(s.missed_while_detached, false);
  s.terminal_id = header.terminal_id;

  if (header.synchronized_output()) {
    bool release = s.recorded_frame_key && *s.recorded_frame_key == header.frame_key();
    if (!release && s.viewer_count() == 0 && s.detached_since &&
        at_least_stall_limit(*s.detached_since, now)) {
      const auto buffered =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - *s.detached_since);
      log_raw_line(fmt::format(
          "[terminal-detached-sync-output-force-finalized] terminal_id={} run_epoch={} "
          "history_generation={} screen_seq={} history_anchor_line_id={} detached_buffered_ms={} "
          "force_snapshot={}",
          header.terminal_id, header.run_epoch, header.history_generation, header.screen_sequence,
          optional_text(header.history_anchor_line_id),
          optional_text(static_cast<std::uint64_t>(buffered.count())), force_snapshot));
      release = true;
    }
    if (!release && !s.base_frame) {
      install_blank_base(s, header);
      s.held_header = std::move(header);
      s.held_since = now;
      s.force = force_snapshot;
      s.deferred_history_delta = record_held_frame_change(s, std::move(history_delta));
      return {};
    }
    if (!release) {
      const TerminalDocumentHeader& base = *s.base_frame;
      if (base.run_epoch != header.run_epoch ||
          base.history_generation != header.history_generation ||
          base.terminal_id != header.terminal_id) {
        // A new run or history generation began inside the block: viewers start over
        // from a blank frame rather than the half-drawn one.
        install_blank_base(s, header);
        const std::uint64_t run_epoch = header.run_epoch;
        const std::uint64_t screen_seq = header.screen_sequence;
        s.held_header = std::move(header);
        s.held_since = now;
        s.force = force_snapshot;
        s.deferred_history_delta = std::move(history_delta);
        s.queued_deliveries.clear();
        s.retained_changes.clear();
        TerminalPatchOutcome out;
        for (std::string& id : take_flagged_viewers(s)) {
          out.resets.push_back(ViewerReset{std::move(id), run_epoch, screen_seq});
        }
        return out;
      }
      if (s.held_header && s.held_since && at_least_stall_limit(*s.held_since, now) &&
          s.held_header->run_epoch == header.run_epoch &&
          s.held_header->terminal_id == header.terminal_id &&
          s.held_header->screen_sequence == header.screen_sequence) {
        release = true;
      }
    }
    if (!release) {
      const std::uint64_t reference_seq =
          s.held_header ? s.held_header->screen_sequence : s.base_frame->screen_sequence;
      std::optional<HistoryDelta> change = record_held_frame_change(s, std::move(history_delta));
      s.force = s.force || force_snapshot;
      const std::uint64_t generation = header.history_generation;
      const std::uint64_t run_epoch = header.run_epoch;
      const std::uint64_t screen_seq = header.screen_sequence;
      s.held_header = std::move(header);
      s.held_since = now;
      if (reference_seq < screen_seq) {
        push_retained_change(s, std::move(change), generation, run_epoch, reference_seq,
                             screen_seq);
      } else if (change) {
        s.deferred_history_delta = std::move(change);
      }
      return {};
    }
    header.modes.synchronized_output_mode = false;
  } else if (!s.base_frame) {
    // The first frame of a stream is its base and goes out as nothing.
    header.row_digests = frame_row_digests(header.frame_rows, header.row_digests);
    s.base_frame = std::move(header);
    s.held_header.reset();
    s.held_since.reset();
    s.force = false;
    s.deferred_history_delta.reset();
    s.detached_since.reset();
    s.retained_changes.clear();
    return {};
  }
  return publish_frame_against_base(s, std::move(header), force_snapshot, std::move(history_delta));
}

TerminalPatchOutcome invalidate_frontiers_on_history_rebase(
    TerminalPatchStreamState& s, TerminalDocumentHeader header, bool force,
    std::optional<HistoryDelta> history_delta, StreamInstant now) {
  header.modes.synchronized_output_mode = false;
  if (s.viewer_count() > 0) {
    return submit_frame_to_patch_stream(s, std::move(header), true, std::move(history_delta), now);
  }
  if (s.base_frame) {
    log_raw_line(
        fmt::format("[terminal-patch-stream-frontier-invalidated-on-history-rebase] terminal_id={} "
                    "run_epoch={} screen_seq={} history_anchor_line_id={}",
                    header.terminal_id, header.run_epoch, header.screen_sequence,
                    optional_text(header.history_anchor_line_id)));
  }
  s.base_frame.reset();
  s.held_header.reset();
  s.held_since.reset();
  s.deferred_history_delta.reset();
  s.force = false;
  s.missed_while_detached = false;
  s.detached_since.reset();
  s.queued_deliveries.clear();
  s.retained_changes.clear();
  return submit_frame_to_patch_stream(s, std::move(header), force, std::move(history_delta), now);
}

}  // namespace plax::terminal
