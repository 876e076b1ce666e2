#include "process/terminal_patch_stream/terminal_stream_publication.hpp"

#include <fmt/format.h>

#include <tuple>
#include <utility>

#include "common/log.hpp"
#include "process/terminal/grid/render_cache.hpp"
#include "process/terminal/publication/terminal_document.hpp"
#include "process/terminal/publication/terminal_history_update.hpp"
#include "process/terminal_patch_stream/history_rebase.hpp"
#include "process/terminal_patch_stream/incremental_publish.hpp"
#include "process/terminal_patch_stream/patch_stream_publish.hpp"
#include "process/terminal_patch_stream/terminal_document_publication.hpp"
#include "process/terminal_patch_stream/viewer_catch_up.hpp"

namespace plax::terminal {

namespace {

void log_poisoned(std::string_view terminal_id, std::string_view lock) {
  log_raw_line(fmt::format("[terminal-publication-lock-poisoned] terminal_id={} lock={}",
                           terminal_id, lock));
}

bool fast_path_open(const TerminalPatchStream& s) {
  return s.baseline && !s.buffered_screen && !s.pending_history_change &&
         !s.force_reset_on_next_publish && !s.force_snapshot_pending;
}

GridScreenView grid_view(const ScreenFrameFields& fields, std::string_view terminal_id,
                         std::uint64_t run_epoch, std::optional<std::uint64_t> anchor,
                         std::uint64_t generation, std::span<const RenderedRow> rows) {
  GridScreenView v;
  v.history_anchor_line_id = anchor;
  v.terminal_id = terminal_id;
  v.run_epoch = run_epoch;
  v.history_generation = generation;
  v.screen_sequence = fields.screen_sequence;
  v.viewport = fields.viewport;
  v.cursor = fields.cursor;
  v.modes = fields.modes;
  v.cols = fields.cols;
  v.rows = fields.rows;
  v.buffer_kind =
      fields.alternate_screen_active ? TerminalBufferKind::alt : TerminalBufferKind::main;
  v.grid_rows = rows;
  return v;
}

struct FastRoute {
  std::optional<PatchStreamUpdate> update;
  /// The history update for the general route when the fast one could not take it.
  std::optional<GridHistoryUpdate> pending;
};

// Under the output lock: the history takes the grid's lines and the cached rows go to the
// fast path, falling back to the boundary with shared copies of the same rows.
FastRoute try_fast_route(const TerminalStreamParts& parts, const std::string& terminal_id) {
  FastRoute route;
  auto out = parts.output->lock();
  if (!out) {
    log_poisoned(terminal_id, "output");
    route.update = PatchStreamUpdate{};
    return route;
  }
  ProcessOutputState& o = **out;
  GridHistoryUpdate update = take_history_update(o.grid.primary);
  const ScreenFrameFields fields = screen_frame_fields(o.grid);

  std::optional<std::uint64_t> anchor;
  std::uint64_t generation = 0;
  TerminalHistoryChange change;
  {
    auto hist = parts.history->lock();
    if (!hist) {
      route.pending = std::move(update);
      return route;
    }
    TerminalHistory& h = **hist;
    const bool behind = fields.scrollback_len > 0 && h.retained_count() == 0 && !update.has_lines();
    if (h.run_epoch() != o.run_epoch || update.invalidated || behind) {
      route.pending = std::move(update);
      return route;
    }
    if (update.has_lines()) {
      const std::uint64_t skip = update.omitted_line_count;
      HistoryDelta delta =
          append_history_update(h, skip, std::move(update), !fields.alternate_screen_active);
      if (delta.kind != HistoryDeltaKind::none) change = history_change_from_delta(delta);
    }
    anchor = h.history_anchor_line_id();
    generation = h.history_generation();
  }

  ScreenGrid& active = o.grid.active();
  std::optional<RowBitSet> dirty = render_cache_dirty_rows(active);
  refresh_render_cache(active);
  const RenderCache* cache = active.render_cache.peek();
  std::span<const RenderedRow> rows;
  if (cache != nullptr) rows = cache->rows;

  auto guard = parts.stream->lock();
  if (!guard) {
    log_poisoned(terminal_id, "patch-stream");
    route.update = PatchStreamUpdate{};
    return route;
  }
  TerminalPatchStream& stream = **guard;
  const GridScreenView view = grid_view(fields, terminal_id, o.run_epoch, anchor, generation, rows);
  auto published =
      publish_screen_state_incremental(stream, view, std::move(change), dirty ? &*dirty : nullptr);
  if (published) {
    route.update = std::move(*published);
    return route;
  }
  std::vector<FrameRow> shared_rows;
  std::vector<std::uint64_t> digests;
  if (cache != nullptr) {
    std::tie(shared_rows, digests) = share_frame_rows(rows);
  } else {
    // No render cache to read in place: the grid's summary renders the rows itself.
    TerminalStateSummary summary = terminal_state_summary(o.grid);
    shared_rows = std::move(summary.frame_rows);
    digests = std::move(summary.frame_digests);
  }
  TerminalScreenState screen =
      header_from_fields(terminal_id, fields, std::move(shared_rows), std::move(digests),
                         o.run_epoch, anchor, generation);
  route.update = force_finalize_detached_sync_output(stream, std::move(screen), false,
                                                     std::move(published.error().change));
  return route;
}

enum class DetachedStep : std::uint8_t { published_nothing, publish_picture, rebuild };

struct DetachedRoute {
  DetachedStep step = DetachedStep::published_nothing;
  std::optional<GridHistoryUpdate> pending;
};

// Nobody watches: the history follows the grid, and the picture waits unless it is overdue
// or the history must be rebuilt.
DetachedRoute follow_history_detached(const TerminalStreamParts& parts,
                                      const std::string& terminal_id,
                                      std::chrono::steady_clock::time_point now) {
  DetachedRoute route;
  {
    auto out = parts.output->lock();
    if (!out) {
      log_poisoned(terminal_id, "output");
      return route;
    }
    ProcessOutputState& o = **out;
    GridHistoryUpdate update = take_history_update(o.grid.primary);
    auto hist = parts.history->lock();
    if (!hist) {
      log_poisoned(terminal_id, "terminal-history");
      restore_history_update(o.grid.primary, std::move(update));
      return route;
    }
    TerminalHistory& h = **hist;
    const bool behind =
        o.grid.primary.history_len() > 0 && h.retained_count() == 0 && !update.has_lines();
    if (update.invalidated || behind || h.run_epoch() != o.run_epoch) {
      route.step = DetachedStep::rebuild;
      route.pending = std::move(update);
      return route;
    }
    if (update.has_lines()) {
      const std::uint64_t skip = update.omitted_line_count;
      h.append_history_lines(skip, pending_history_lines_from_update(update));
    }
  }
  auto guard = parts.stream->lock();
  if (!guard) {
    log_poisoned(terminal_id, "patch-stream");
    return route;
  }
  TerminalPatchStream& stream = **guard;
  if (!stream.viewers.empty() || !stream.baseline || detached_buffering_overdue(stream, now)) {
    route.step = DetachedStep::publish_picture;
    return route;
  }
  begin_detached_buffering(stream, now);
  return route;
}

}  // namespace

void begin_detached_buffering(TerminalPatchStream& stream,
                              std::chrono::steady_clock::time_point now) {
  if (!stream.viewers.empty()) return;
  stream.force_snapshot_pending = true;
  if (!stream.detached_buffering_began) stream.detached_buffering_began = now;
  stream.recent_patches.clear();
  stream.recent_history_deltas.clear();
  stream.pending_history_change.reset();
}

bool detached_buffering_overdue(const TerminalPatchStream& stream,
                                std::chrono::steady_clock::time_point now) {
  if (!stream.viewers.empty() || !stream.baseline || !stream.detached_buffering_began) {
    return false;
  }
  return now >= *stream.detached_buffering_began &&
         std::chrono::duration_cast<std::chrono::seconds>(now - *stream.detached_buffering_began) >=
             kDetachedSyncOutputLimit;
}

PatchStreamUpdate force_finalize_detached_sync_output(TerminalPatchStream& stream,
                                                      TerminalScreenState screen, bool force,
                                                      TerminalHistoryChange change,
                                                      std::chrono::steady_clock::time_point now) {
  stream.terminal_id = screen.terminal_id;
  const bool forced = force || std::exchange(stream.force_snapshot_pending, false);
  if (screen.modes.synchronized_output_mode) {
    const bool overdue = stream.viewers.empty() && stream.detached_buffering_began &&
                         now - *stream.detached_buffering_began >= kDetachedSyncOutputLimit;
    if (!overdue) {
      if (forced) stream.force_snapshot_pending = true;
      TerminalHistoryChange merged = merge_history_change(
          std::exchange(stream.pending_history_change, std::nullopt), std::move(change));
      // Each held step records its history against its own span of screen seqs, so that a
      // viewer walking the ring when the block closes finds every step; a step that did not
      // advance keeps its change pending.
      const TerminalScreenState* reference = stream.buffered_screen
                                                 ? &*stream.buffered_screen
                                                 : (stream.baseline ? &*stream.baseline : nullptr);
      if (reference && reference->screen_sequence < screen.screen_sequence) {
        record_history_delta(
            stream,
            RecordedHistoryDelta{std::move(merged), screen.history_generation, screen.run_epoch,
                                 reference->screen_sequence, screen.screen_sequence});
      } else if (merged.kind != HistoryChangeKind::none) {
        stream.pending_history_change = std::move(merged);
      }
      if (!stream.synchronized_output_began) stream.synchronized_output_began = now;
      stream.buffered_screen = std::move(screen);
      return {};
    }
    const auto buffered = std::chrono::duration_cast<std::chrono::milliseconds>(
        now - *stream.detached_buffering_began);
    log_raw_line(fmt::format(
        "[terminal-detached-sync-output-force-finalized] terminal_id={} run_epoch={} "
        "history_generation={} screen_seq={} history_anchor_line_id={} detached_buffered_ms={} "
        "force_snapshot={}",
        screen.terminal_id, screen.run_epoch, screen.history_generation, screen.screen_sequence,
        optional_text(screen.history_anchor_line_id), buffered.count(), forced));
    screen.modes.synchronized_output_mode = false;
  }
  return publish_screen_state(stream, std::move(screen), forced, std::move(change));
}

PatchStreamUpdate publish_stale_buffered_screen(TerminalPatchStream& stream,
                                                std::chrono::steady_clock::time_point now) {
  if (stream.viewers.empty() || !stream.buffered_screen || !stream.synchronized_output_began) {
    return {};
  }
  if (now < *stream.synchronized_output_began ||
      now - *stream.synchronized_output_began < kStaleBufferedScreenAge) {
    return {};
  }
  TerminalScreenState screen = *stream.buffered_screen;
  const ViewerFrontier held{screen.run_epoch, screen.history_generation, screen.screen_sequence};
  const bool already_baseline =
      stream.baseline &&
      ViewerFrontier{stream.baseline->run_epoch, stream.baseline->history_generation,
                     stream.baseline->screen_sequence} == held;
  // The held steps already recorded their history; the held picture stays in place while it
  // is published so that its patch spans every screen seq it skipped.
  PatchStreamUpdate update = publish_screen_state(
      stream, std::move(screen), std::exchange(stream.force_snapshot_pending, false), {});
  if (already_baseline) stream.viewer_frontier = held;
  return update;
}

PatchStreamUpdate publish_terminal_changes(const TerminalStreamParts& parts) {
  return publish_terminal_changes(parts, std::chrono::steady_clock::now());
}

PatchStreamUpdate publish_terminal_changes(const TerminalStreamParts& parts,
                                           std::chrono::steady_clock::time_point now) {
  const std::string terminal_id = parts.terminal_id();
  std::optional<GridHistoryUpdate> pending;
  bool fast = false;
  bool detached = false;
  if (auto s = parts.stream->lock()) {
    fast = fast_path_open(**s);
    detached = (*s)->viewers.empty() && (*s)->baseline.has_value();
  } else {
    log_poisoned(terminal_id, "patch-stream");
    return {};
  }
  if (detached) {
    DetachedRoute route = follow_history_detached(parts, terminal_id, now);
    if (route.step == DetachedStep::published_nothing) return {};
    pending = std::move(route.pending);
    fast = false;
  }
  if (fast) {
    FastRoute route = try_fast_route(parts, terminal_id);
    if (route.update) return std::move(*route.update);
    pending = std::move(route.pending);
  }

  auto doc = build_terminal_document(*parts.output, *parts.history, std::move(pending));
  if (!doc) {
    log_poisoned(terminal_id, doc.error().kind == TerminalDocumentError::Kind::output_lock_poisoned
                                  ? "output"
                                  : "terminal-history");
    return {};
  }
  DocumentPublication publication = document_publication(terminal_id, *doc);
  auto guard = parts.stream->lock();
  if (!guard) {
    log_poisoned(terminal_id, "patch-stream");
    return {};
  }
  TerminalPatchStream& stream = **guard;
  if (publication.history_reset) {
    return invalidate_frontiers_on_history_rebase(stream, std::move(publication.screen), false,
                                                  std::move(publication.change))
        .update;
  }
  return force_finalize_detached_sync_output(stream, std::move(publication.screen), false,
                                             std::move(publication.change), now);
}

}  // namespace plax::terminal
