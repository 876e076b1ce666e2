#include "process/terminal/publication/change_publication.hpp"

#include <fmt/format.h>

#include <utility>

#include "common/log.hpp"
#include "process/terminal/grid/render_cache.hpp"
#include "process/terminal/publication/sync_output_gate.hpp"

namespace plax::terminal {

namespace {

using ErrorKind = PublicationError::Kind;

std::string_view lock_name(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::output_lock_poisoned:
      return "output";
    case ErrorKind::history_lock_poisoned:
      return "terminal-history";
    case ErrorKind::patch_stream_lock_poisoned:
      return "patch-stream";
  }
  return "unknown";
}

void report(TerminalPublication& pub, std::string_view terminal_id, ErrorKind kind,
            std::uint64_t kept_lines = 0) {
  log_raw_line(
      fmt::format("[terminal-publication-lock-poisoned] terminal_id={} lock={} kept_lines={}",
                  terminal_id, lock_name(kind), kept_lines));
  pub.errors.push_back(PublicationError{kind, kept_lines});
}

bool fast_route_open(const TerminalPatchStreamState& s) {
  return s.viewer_count() > 0 && s.base_frame && !s.held_header && !s.force &&
         !s.deferred_history_delta && !s.missed_while_detached;
}

struct LastFrameHistory {
  std::optional<std::uint64_t> anchor;
  std::uint64_t generation = 0;
};

// The history position of the last published frame, for frames published while the
// history cannot be reached.
LastFrameHistory last_frame_history(const TerminalPatchStreamState& s) {
  const TerminalDocumentHeader* frame = s.base_frame ? &*s.base_frame : nullptr;
  if (frame == nullptr) return {};
  return {frame->history_anchor_line_id, frame->history_generation};
}

}  // namespace

std::string_view PublicationError::message() const noexcept {
  switch (kind) {
    case Kind::output_lock_poisoned:
      return kOutputLockPoisoned;
    case Kind::history_lock_poisoned:
      return kHistoryLockPoisoned;
    case Kind::patch_stream_lock_poisoned:
      return kPatchStreamLockPoisoned;
  }
  return kPatchStreamLockPoisoned;
}

bool stream_detached_long_enough(const TerminalPatchStreamState& s, StreamInstant now) {
  return s.viewer_count() == 0 && s.base_frame && s.detached_since &&
         whole_seconds_between(*s.detached_since, now) >= kDetachedFrameInterval.count();
}

void mark_stream_detached(TerminalPatchStreamState& s, StreamInstant now) {
  if (s.viewer_count() > 0) return;
  s.missed_while_detached = true;
  if (!s.detached_since) s.detached_since = now;
  s.queued_deliveries.clear();
  s.retained_changes.clear();
  s.deferred_history_delta.reset();
}

GridUpdateResult publish_grid_update(GridFrameState frame, std::span<const RenderedRow> rows,
                                     const RowBitSet* dirty_rows, StreamInstant now) {
  GridUpdateResult result;
  if (frame.fields.modes.synchronized_output_mode) {
    result.kind = GridUpdateResult::Kind::deferred;
    result.update = std::move(frame.update);
    return result;
  }

  std::optional<HistoryDelta> delta;
  std::optional<std::uint64_t> anchor;
  std::uint64_t generation = 0;
  bool history_reached = false;
  if (auto hist = frame.history.lock()) {
    TerminalHistory& h = **hist;
    history_reached = true;
    if (h.run_epoch() != frame.run_epoch) h.reset_history_for_run(frame.run_epoch);
    const bool history_behind_grid =
        frame.fields.scrollback_len > 0 && h.retained_count() == 0 && !frame.update.has_lines();
    if (frame.update.invalidated || history_behind_grid) {
      result.kind = GridUpdateResult::Kind::deferred;
      result.update = std::move(frame.update);
      return result;
    }
    if (frame.update.has_lines()) {
      const std::uint64_t skip = frame.update.omitted_line_count;
      HistoryDelta d = append_history_update(h, skip, std::move(frame.update),
                                             !frame.fields.alternate_screen_active);
      if (d.kind != HistoryDeltaKind::none) delta = std::move(d);
    }
    anchor = h.history_anchor_line_id();
    generation = h.history_generation();
  } else {
    // The lines stay with the caller for the grid; the screen still goes out.
    result.errors.push_back(
        PublicationError{ErrorKind::history_lock_poisoned, frame.update.lines.size()});
    result.update = std::move(frame.update);
  }

  auto guard = frame.stream.lock();
  if (!guard) {
    result.kind = GridUpdateResult::Kind::error;
    result.errors.push_back(PublicationError{ErrorKind::patch_stream_lock_poisoned,
                                             result.update ? result.update->lines.size() : 0});
    return result;
  }
  TerminalPatchStreamState& s = **guard;
  if (!history_reached) {
    const LastFrameHistory last = last_frame_history(s);
    anchor = last.anchor;
    generation = last.generation;
  }
  FrameDescriptor descriptor{anchor,          frame.fields, frame.terminal_id, rows,
                             frame.run_epoch, generation,   dirty_rows};
  auto patch = build_incremental_frame_patch(s, std::move(delta), descriptor);
  if (patch) {
    result.outcome = std::move(*patch);
  } else {
    auto [shared_rows, digests] = share_frame_rows(rows);
    TerminalDocumentHeader header =
        header_from_fields(std::string(frame.terminal_id), frame.fields, std::move(shared_rows),
                           std::move(digests), frame.run_epoch, anchor, generation);
    result.outcome = submit_frame_to_patch_stream(s, std::move(header), false,
                                                  std::move(patch.error().history_delta), now);
  }
  result.kind = GridUpdateResult::Kind::published;
  return result;
}

TerminalPublication publish_terminal_changes(std::string_view terminal_id,
                                             ProcessOutputLock& output,
                                             TerminalHistoryLock& history,
                                             PatchStreamLock& stream) {
  return publish_terminal_changes(terminal_id, output, history, stream,
                                  std::chrono::steady_clock::now());
}

TerminalPublication publish_terminal_changes(std::string_view terminal_id,
                                             ProcessOutputLock& output,
                                             TerminalHistoryLock& history, PatchStreamLock& stream,
                                             StreamInstant now) {
  TerminalPublication pub;
  std::optional<GridHistoryUpdate> pending;
  bool rebased = false;

  bool detached_with_base = false;
  if (auto s = stream.lock()) {
    detached_with_base = (*s)->viewer_count() == 0 && (*s)->base_frame.has_value();
  }

  if (detached_with_base) {
    // Keep the history following the output even while nobody watches. The history
    // lock is taken inside the output lock so that lines it refuses go straight back.
    auto out = output.lock();
    if (!out) {
      report(pub, terminal_id, ErrorKind::output_lock_poisoned);
      return pub;
    }
    ScreenGrid& primary = (*out)->grid.primary;
    GridHistoryUpdate update = take_history_update(primary);
    const std::uint64_t run_epoch = (*out)->run_epoch;
    if (update.invalidated) {
      pending = std::move(update);
    } else if (auto hist = history.lock()) {
      TerminalHistory& h = **hist;
      if (h.run_epoch() != run_epoch) {
        h.reset_history_for_run(run_epoch);
        rebased = true;
      }
      if (update.has_lines()) {
        const std::uint64_t skip = update.omitted_line_count;
        h.append_history_lines(skip, pending_history_lines_from_update(update));
      }
    } else {
      const std::uint64_t kept = restore_history_update(primary, std::move(update));
      report(pub, terminal_id, ErrorKind::history_lock_poisoned, kept);
    }
  }

  if (detached_with_base && !pending) {
    auto s = stream.lock();
    if (!s) {
      report(pub, terminal_id, ErrorKind::patch_stream_lock_poisoned);
      return pub;
    }
    TerminalPatchStreamState& st = **s;
    if (st.viewer_count() > 0 || !st.base_frame) {
      rebased = false;
    } else if (!rebased && !stream_detached_long_enough(st, now)) {
      mark_stream_detached(st, now);
      return pub;
    }
  }

  if (!pending) {
    bool fast = false;
    if (auto s = stream.lock()) fast = fast_route_open(**s);
    if (fast) {
      auto out = output.lock();
      if (!out) {
        report(pub, terminal_id, ErrorKind::output_lock_poisoned);
        return pub;
      }
      ProcessOutputState& o = **out;
      GridFrameState frame{
          take_history_update(o.grid.primary), o.run_epoch, history, stream, terminal_id,
          screen_frame_fields(o.grid)};
      ScreenGrid& active = o.grid.active();
      std::optional<RowBitSet> dirty = render_cache_dirty_rows(active);
      refresh_render_cache(active);
      const RenderCache* cache = active.render_cache.peek();
      std::span<const RenderedRow> rows;
      if (cache != nullptr) rows = cache->rows;
      GridUpdateResult r =
          publish_grid_update(std::move(frame), rows, dirty ? &*dirty : nullptr, now);
      if (r.kind == GridUpdateResult::Kind::deferred) {
        pending = std::move(r.update);
      } else {
        std::uint64_t kept = 0;
        if (r.update) kept = restore_history_update(o.grid.primary, std::move(*r.update));
        for (const PublicationError& error : r.errors) report(pub, terminal_id, error.kind, kept);
        if (r.kind == GridUpdateResult::Kind::published) pub.outcome = std::move(r.outcome);
        return pub;
      }
    }
  }

  auto doc = build_terminal_document(output, history, std::move(pending));
  if (!doc && doc.error().kind == TerminalDocumentError::Kind::history_lock_poisoned) {
    report(pub, terminal_id, ErrorKind::history_lock_poisoned, doc.error().kept_lines);
    LastFrameHistory last;
    if (auto s = stream.lock()) last = last_frame_history(**s);
    doc = build_terminal_frame_document(output, last.anchor, last.generation);
  }
  if (!doc) {
    report(pub, terminal_id, ErrorKind::output_lock_poisoned, doc.error().kept_lines);
    return pub;
  }

  auto s = stream.lock();
  if (!s) {
    report(pub, terminal_id, ErrorKind::patch_stream_lock_poisoned);
    return pub;
  }
  TerminalPatchStreamState& st = **s;
  TerminalDocumentHeader header = terminal_document_header(terminal_id, *doc);
  if (st.viewer_count() > 0 || !st.base_frame) {
    pub.outcome = submit_frame_to_patch_stream(st, std::move(header), doc->force_snapshot,
                                               std::move(doc->history_delta), now);
  } else if (doc->history_rebased || rebased) {
    pub.outcome = invalidate_frontiers_on_history_rebase(st, std::move(header), doc->force_snapshot,
                                                         std::move(doc->history_delta), now);
  } else if (!st.detached_since ||
             whole_seconds_between(*st.detached_since, now) < kDetachedFrameInterval.count()) {
    mark_stream_detached(st, now);
  } else {
    pub.outcome = submit_frame_to_patch_stream(st, std::move(header), doc->force_snapshot,
                                               std::move(doc->history_delta), now);
  }
  return pub;
}

}  // namespace plax::terminal
