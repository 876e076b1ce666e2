#include "process/terminal/publication/patch_stream.hpp"

#include <algorithm>
#include <utility>

namespace plax::terminal {

namespace {

bool same_runs(const SharedRenderedRow& a, const SharedRenderedRow& b) {
  if (a == b) return true;
  static const RenderedRow kEmpty;
  return (a ? a->runs : kEmpty.runs) == (b ? b->runs : kEmpty.runs);
}

bool same_identity_and_size(const TerminalDocumentHeader& a, const TerminalDocumentHeader& b) {
  return a.terminal_id == b.terminal_id && a.run_epoch == b.run_epoch && a.cols == b.cols &&
         a.rows == b.rows && a.frame_rows.size() == b.frame_rows.size();
}

void append_state_ops(std::vector<FrameOp>& ops, const TerminalDocumentHeader& base,
                      const TerminalDocumentHeader& frame) {
  if (frame.cursor != base.cursor) ops.emplace_back(frame_op::SetCursor{frame.cursor});
  if (frame.modes != base.modes) ops.emplace_back(frame_op::SetModes{frame.modes});
  if (frame.buffer_kind != base.buffer_kind) {
    ops.emplace_back(frame_op::SetBufferKind{frame.buffer_kind});
  }
  if (frame.viewport != base.viewport) ops.emplace_back(frame_op::SetViewportState{frame.viewport});
  if (frame.history_anchor_line_id != base.history_anchor_line_id) {
    ops.emplace_back(frame_op::SetHistoryAnchor{frame.history_anchor_line_id});
  }
}

// Deltas carry at most a bounded number of lines; beyond it only the range goes out
// and viewers read the lines as pages.
void bound_delta_lines(HistoryDelta& delta) {
  if (delta.kind == HistoryDeltaKind::lines && delta.lines.size() > kHistoryDeltaMaxLines) {
    delta.kind = HistoryDeltaKind::omitted;
    delta.lines.clear();
  }
}

// Everything owed to viewers for the span from the base to this frame.
std::optional<HistoryDelta> owed_history(TerminalPatchStreamState& s,
                                         const TerminalDocumentHeader& frame,
                                         std::optional<HistoryDelta> newest) {
  std::optional<HistoryDelta> owed;
  if (s.base_frame) {
    const std::uint64_t base_seq = s.base_frame->screen_sequence;
    for (const RetainedChange& entry : s.retained_changes) {
      if (entry.from_screen_seq >= base_seq && entry.run_epoch == frame.run_epoch) {
        owed = merge_history_deltas(std::move(owed), entry.change);
      }
    }
  }
  owed = merge_history_deltas(std::move(owed), std::exchange(s.deferred_history_delta, {}));
  owed = merge_history_deltas(std::move(owed), std::move(newest));
  if (owed) bound_delta_lines(*owed);
  return owed;
}

TerminalHistoryDelta wire_delta(const TerminalPatchStreamState& s, const std::string& attach_id,
                                std::uint64_t run_epoch, std::uint64_t from, std::uint64_t to,
                                const HistoryDelta& d) {
  TerminalHistoryDelta w;
  w.attach_id = attach_id;
  w.terminal_id = s.terminal_id;
  w.run_epoch = run_epoch;
  w.history_generation = d.history_generation;
  w.from_screen_seq = from;
  w.to_screen_seq = to;
  w.history_anchor_line_id = d.history_anchor_line_id;
  w.start_line_id = d.start_line_id;
  w.end_line_id = d.end_line_id;
  w.has_more_above = d.has_more_above;
  w.lines_omitted = d.kind == HistoryDeltaKind::omitted;
  if (d.kind == HistoryDeltaKind::lines) w.lines = d.lines;
  return w;
}

// Patches (and owed history) for every synced viewer, from the base to the frame.
void deliver_step(TerminalPatchStreamState& s, TerminalPatchOutcome& out,
                  const TerminalDocumentHeader& base, const TerminalDocumentHeader& frame,
                  std::vector<FrameOp> ops, const std::optional<HistoryDelta>& owed) {
  const bool advanced = frame.screen_sequence != base.screen_sequence;
  const bool has_delta = owed && owed->kind != HistoryDeltaKind::none;
  for (const auto& [attach_id, viewer] : s.viewers) {
    if (!viewer.synced) continue;
    if (has_delta) {
      out.history_deltas.push_back(wire_delta(s, attach_id, frame.run_epoch, base.screen_sequence,
                                              frame.screen_sequence, *owed));
    }
    if (!ops.empty() || advanced) {
      out.patches.push_back(FramePatch{attach_id, s.terminal_id, frame.run_epoch,
                                       frame.history_generation, base.screen_sequence,
                                       frame.screen_sequence, ops});
    }
  }
}

void clear_held_state(TerminalPatchStreamState& s) {
  s.held_header.reset();
  s.held_since.reset();
  s.force = false;
  s.deferred_history_delta.reset();
  s.detached_since.reset();
}

}  // namespace

std::shared_ptr<PatchStreamLock> make_patch_stream(std::string terminal_id) {
  TerminalPatchStreamState state;
  state.terminal_id = std::move(terminal_id);
  return std::make_shared<PatchStreamLock>(std::move(state));
}

void attach_viewer(TerminalPatchStreamState& stream, std::string_view attach_id) {
  auto it = stream.viewers.find(attach_id);
  if (it == stream.viewers.end()) {
    stream.viewers.emplace(std::string(attach_id), ViewerEntry{});
  } else {
    it->second.synced = true;
  }
}

void remove_viewer(TerminalPatchStreamState& stream, std::string_view attach_id) {
  auto it = stream.viewers.find(attach_id);
  if (it == stream.viewers.end()) return;
  stream.viewers.erase(it);
  if (stream.viewers.empty()) stream.detached_since = stream.held_since;
}

std::vector<std::string> take_flagged_viewers(TerminalPatchStreamState& stream) {
  std::vector<std::string> ids;
  for (auto& [attach_id, viewer] : stream.viewers) {
    if (!viewer.synced) continue;
    viewer.synced = false;
    ids.push_back(attach_id);
  }
  return ids;
}

std::vector<FrameOp> frame_ops_between(const TerminalDocumentHeader& base,
                                       const TerminalDocumentHeader& frame) {
  std::vector<FrameOp> ops;
  const std::vector<std::uint64_t> base_digests =
      frame_row_digests(base.frame_rows, base.row_digests);
  const std::vector<std::uint64_t> digests = frame_row_digests(frame.frame_rows, frame.row_digests);
  for (std::size_t r = 0; r < frame.frame_rows.size(); ++r) {
    const FrameRow& row = frame.frame_rows[r];
    if (r < base.frame_rows.size()) {
      const FrameRow& old = base.frame_rows[r];
      if (base_digests[r] == digests[r] && old.wrapped == row.wrapped &&
          same_runs(old.row, row.row)) {
        continue;
      }
    }
    ops.emplace_back(frame_op::ReplaceRow{clamp16(r), row.row, row.wrapped});
  }
  append_state_ops(ops, base, frame);
  return ops;
}

TerminalPatchOutcome publish_frame_against_base(TerminalPatchStreamState& s,
                                                TerminalDocumentHeader header, bool force_snapshot,
                                                std::optional<HistoryDelta> history_delta) {
  header.row_digests = frame_row_digests(header.frame_rows, header.row_digests);
  std::optional<HistoryDelta> owed = owed_history(s, header, std::move(history_delta));
  // A held frame may have asked for a snapshot that this frame now delivers.
  force_snapshot = force_snapshot || s.force;
  TerminalPatchOutcome out;
  if (!s.base_frame) {
    for (std::string& id : take_flagged_viewers(s)) {
      out.resets.push_back(ViewerReset{std::move(id), header.run_epoch, header.screen_sequence});
    }
  } else if (force_snapshot || !same_identity_and_size(*s.base_frame, header)) {
    auto frame = std::make_shared<const TerminalDocumentHeader>(header);
    for (auto& [attach_id, viewer] : s.viewers) {
      out.snapshots.push_back(ViewerSnapshot{attach_id, frame});
      viewer.synced = true;
    }
  } else {
    deliver_step(s, out, *s.base_frame, header, frame_ops_between(*s.base_frame, header), owed);
  }
  s.base_frame = std::move(header);
  clear_held_state(s);
  return out;
}

std::expected<TerminalPatchOutcome, IncrementalRefusal> build_incremental_frame_patch(
    TerminalPatchStreamState& s, std::optional<HistoryDelta> history_delta,
    const FrameDescriptor& d) {
  const auto refuse = [&] { return std::unexpected(IncrementalRefusal{std::move(history_delta)}); };
  if (!s.base_frame || s.held_header || s.force || s.deferred_history_delta ||
      s.missed_while_detached) {
    return refuse();
  }
  const TerminalDocumentHeader& base = *s.base_frame;
  const ScreenFrameFields& f = d.fields;
  const TerminalBufferKind kind =
      f.alternate_screen_active ? TerminalBufferKind::alt : TerminalBufferKind::main;
  if (f.modes.synchronized_output_mode || base.terminal_id != d.terminal_id ||
      base.run_epoch != d.run_epoch || base.history_generation != d.history_generation ||
      base.cols != f.cols || base.rows != f.rows || base.buffer_kind != kind ||
      base.frame_rows.size() != d.rendered_rows.size() ||
      f.screen_sequence <= base.screen_sequence) {
    return refuse();
  }

  const std::size_t n = d.rendered_rows.size();
  const std::vector<std::uint64_t> base_digests =
      frame_row_digests(base.frame_rows, base.row_digests);
  const auto unchanged = [&](std::size_t r) {
    const RenderedRow& now = d.rendered_rows[r];
    const FrameRow& old = base.frame_rows[r];
    return old.wrapped == now.wrapped && old.row && old.row->runs == now.runs;
  };
  // The dirty set is trusted only when it covers every row and every row it leaves
  // out is in fact unchanged.
  bool trusted = d.dirty_rows != nullptr && d.dirty_rows->capacity() >= n;
  for (std::size_t r = 0; trusted && r < n; ++r) {
    if (!d.dirty_rows->test(r) && !unchanged(r)) trusted = false;
  }

  TerminalDocumentHeader next =
      header_from_fields(std::string(d.terminal_id), f, base.frame_rows, base_digests, d.run_epoch,
                         d.history_anchor_line_id, d.history_generation);
  next.title = base.title;
  std::vector<FrameOp> ops;
  for (std::size_t r = 0; r < n; ++r) {
    if (trusted && !d.dirty_rows->test(r)) continue;
    const RenderedRow& now = d.rendered_rows[r];
    const std::uint64_t digest = rendered_row_digest(now);
    if (digest == base_digests[r] && unchanged(r)) continue;
    FrameRow shared = share_rendered_row(now);
    ops.emplace_back(frame_op::ReplaceRow{clamp16(r), shared.row, shared.wrapped});
    next.frame_rows[r] = std::move(shared);
    next.row_digests[r] = digest;
  }
  append_state_ops(ops, base, next);

  std::optional<HistoryDelta> owed = std::move(history_delta);
  if (owed) bound_delta_lines(*owed);
  TerminalPatchOutcome out;
  deliver_step(s, out, base, next, std::move(ops), owed);
  s.terminal_id = next.terminal_id;
  s.base_frame = std::move(next);
  clear_held_state(s);
  return out;
}

std::optional<HistoryDelta> record_held_frame_change(TerminalPatchStreamState& stream,
                                                     std::optional<HistoryDelta> history_delta) {
  return merge_history_deltas(std::exchange(stream.deferred_history_delta, {}),
                              std::move(history_delta));
}

void push_retained_change(TerminalPatchStreamState& stream, std::optional<HistoryDelta> change,
                          std::uint64_t history_generation, std::uint64_t run_epoch,
                          std::uint64_t from_screen_seq, std::uint64_t to_screen_seq) {
  stream.retained_changes.push_back(RetainedChange{std::move(change), history_generation, run_epoch,
                                                   from_screen_seq, to_screen_seq});
  while (stream.retained_changes.size() > stream.retained_capacity) {
    stream.retained_changes.pop_front();
  }
}

std::optional<HistoryDelta> merge_history_deltas(std::optional<HistoryDelta> older,
                                                 std::optional<HistoryDelta> newer) {
  if (!older || older->kind == HistoryDeltaKind::none) return newer ? newer : older;
  if (!newer || newer->kind == HistoryDeltaKind::none) return older;
  if (older->history_generation != newer->history_generation) return newer;

  HistoryDelta merged;
  merged.history_generation = newer->history_generation;
  merged.history_anchor_line_id =
      newer->history_anchor_line_id ? newer->history_anchor_line_id : older->history_anchor_line_id;
  const bool older_is_lower = older->start_line_id <= newer->start_line_id;
  merged.start_line_id = older_is_lower ? older->start_line_id : newer->start_line_id;
  merged.end_line_id = std::max(older->end_line_id, newer->end_line_id);
  merged.has_more_above = older_is_lower ? older->has_more_above : newer->has_more_above;
  const bool contiguous = older->kind == HistoryDeltaKind::lines &&
                          newer->kind == HistoryDeltaKind::lines &&
                          newer->start_line_id == older->end_line_id + 1;
  if (contiguous) {
    merged.kind = HistoryDeltaKind::lines;
    merged.lines = std::move(older->lines);
    merged.lines.insert(merged.lines.end(), std::make_move_iterator(newer->lines.begin()),
                        std::make_move_iterator(newer->lines.end()));
  } else {
    merged.kind = HistoryDeltaKind::omitted;
  }
  return merged;
}

std::size_t hand_out_patch_outcome(PatchOutcomeReceiver& registry, std::string_view terminal_id,
                                   TerminalPatchOutcome outcome) {
  std::size_t delivered = 0;
  const auto hand = [&](auto& items) {
    for (auto& item : items) {
      const std::string attach_id = item.attach_id;
      if (registry.deliver(terminal_id, attach_id, PatchOutcomeItem(std::move(item)))) {
        ++delivered;
      }
    }
  };
  hand(outcome.resets);
  hand(outcome.snapshots);
  hand(outcome.history_deltas);
  hand(outcome.patches);
  return delivered;
}

}  // namespace plax::terminal
