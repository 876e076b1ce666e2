#include "process/terminal/grid_rebuild.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process/terminal/agent_status.hpp"
#include "process/terminal/agent_status_scanner.hpp"
#include "process/terminal/direct/direct_prescan.hpp"
#include "process/terminal/general/general_path.hpp"
#include "process/terminal/grid/dirty_rows.hpp"
#include "process/terminal/grid/row_queries.hpp"
#include "process/terminal/output_feed.hpp"
#include "process/terminal/output_feed_shadow.hpp"
#include "process/terminal/output_state_follower.hpp"
#include "process/terminal/publication/scrollback_clear.hpp"
#include "process/terminal/resize/grid_rebuild_render.hpp"
#include "process/terminal/resize/reflow.hpp"
#include "process/terminal/resize/resize_rows.hpp"

namespace plax::terminal {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Where the replay model is kept between resizes. It travels with the grid it was built
// beside, and moves to the grid that replaces it.
struct ReplaySlot {
  std::optional<ReplayModel> model;
};

// Moves state that other layers keep in the grid for the process as a whole, not for the
// model being replaced: the agent status reports and the place of their scanner in the
// output stream.
template <typename T>
void carry_extension(TerminalGrid& from, TerminalGrid& to) {
  if (T* kept = from.extensions.find<T>()) to.extensions.emplace<T>(std::move(*kept));
}

void commit(ProcessOutputState& state, TerminalGrid next, ReplayModel replay, std::uint16_t cols,
            std::uint16_t rows) {
  carry_extension<AgentStatusTable>(state.grid, next);
  carry_extension<AgentStatusScanner>(state.grid, next);
  carry_output_state_follower(state.grid, next);
  state.cols = cols;
  state.rows = rows;
  state.grid = std::move(next);
  set_replay_model(state, std::move(replay));
  state.replay_model_resized = false;
}

// ---- Reflow of the grid -------------------------------------------------------------------------

// The carried bytes are only the unfinished start of a sequence the direct path supports,
// so the rebuilt grid can stand inside it with the general parser.
bool carry_over_allows_reflow(const TerminalGrid& grid) {
  if (grid.carry_over.empty()) return true;
  if (!grid.direct_ingest_active || grid.mode_1001_seen) return false;
  const DirectScanOutcome scan = prescan_direct_range(grid.carry_over);
  return !scan.approved() && is_incomplete_supported_tail(grid.carry_over, scan.offset, scan.code);
}

// The grid's screens and terminal-wide screen fields, detached from its publication state,
// in a grid with fresh pipeline fields.
TerminalGrid copy_screens(const TerminalGrid& live) {
  TerminalGrid copy(live.rows, live.cols);
  copy.primary = copy_screen_grid(live.primary);
  if (live.alternate) copy.alternate = copy_screen_grid(*live.alternate);
  copy.alternate_from_1049 = live.alternate_from_1049;
  copy.tab_stops = live.tab_stops;
  copy.feed_history_cap = live.feed_history_cap;
  copy.last_printed = live.last_printed;
  copy.alternate_1049_active = live.alternate_1049_active;
  copy.color_scheme_updates = live.color_scheme_updates;
  return copy;
}

// The carried bytes may only move the parser into a sequence: anything they complete would
// have changed the grid and is not reproduced in the shadow screen and the replay model.
bool carried_run_left_grid_alone(const ParseStatistics& run) {
  for (FeedCounter c :
       {FeedCounter::print_runs, FeedCounter::single_prints, FeedCounter::controls,
        FeedCounter::esc_dispatches, FeedCounter::csi_sequences, FeedCounter::osc_sequences}) {
    if (run[c] != 0) return false;
  }
  return !run.print_failed() && !run.mode_1001_seen();
}

bool try_grid_reflow(ProcessOutputState& state, std::uint16_t cols, std::uint16_t rows) {
  TerminalGrid& live = state.grid;
  if (state.total_output_bytes == 0 || live.alternate || !carry_over_allows_reflow(live)) {
    return false;
  }
  TerminalGrid next = copy_screens(live);
  if (!reflow_primary_screen(next, rows, cols)) return false;

  std::string stream = render_lines_as_escape_sequences(next.primary).value_or(std::string());
  stream += render_active_screen_as_escape_sequences(next);
  ReplayModel replay = build_replay_model(rows, cols, bytes_of(stream));

  next.history_limit = state.history_limit;
  next.pty_rows = std::max<std::uint16_t>(rows, 1);
  next.pty_cols = std::max<std::uint16_t>(cols, 1);
  reset_shadow_screen(next);
  shadow_screen(next).feed(stream);
  next.shadow_stale = false;
  next.direct_ingest_active = true;
  next.tracker_state = SequenceTrackerState::lost;
  next.tracker_count = 0;
  next.reset_count = 0;
  next.resets_since_feed = 0;
  next.update_count = sat_add(live.update_count, 1);
  next.resize_replay_invalidated = false;
  next.resize_replay_state = ResizeReplayState::grid_reflow_rebuilt;
  next.shadow_required = live.shadow_required;
  next.mode_1001_seen = live.mode_1001_seen;

  if (!live.carry_over.empty()) {
    if (!carried_run_left_grid_alone(run_general_parser(next, live.carry_over))) return false;
    shadow_screen(next).feed(live.carry_over);
    replay.feed(live.carry_over);
    // The general parser now stands inside the carried sequence; the next chunk finishes it.
    next.direct_ingest_active = false;
    next.tracker_state = SequenceTrackerState::lost;
  }
  if (!live.direct_ingest_active) {
    // The live grid is in the middle of the general path: keep its place in the stream.
    if (const vt::EscapeParser* parser = live.extensions.find<vt::EscapeParser>()) {
      next.extensions.emplace<vt::EscapeParser>(*parser);
    }
    next.tracker_state = live.tracker_state;
    next.tracker_count = live.tracker_count;
    next.reset_count = live.reset_count;
    next.resets_since_feed = live.resets_since_feed;
    next.direct_ingest_active = false;
  }
  commit(state, std::move(next), std::move(replay), cols, rows);
  return true;
}

// ---- Replay of the retained raw output ----------------------------------------------------------

TerminalGrid replay_retained_output(const ProcessOutputState& state, std::uint16_t rows,
                                    std::uint16_t cols, bool shadow_required) {
  TerminalGrid grid = new_terminal_grid(rows, cols, state.history_limit);
  // No event sink: queries in the old output were answered when it first arrived.
  feed_output_chunk(grid, std::span<const std::uint8_t>(state.retained_output), nullptr, true,
                    false, nullptr);
  if (shadow_required) grid.shadow_required = true;
  return grid;
}

// Whether a replay at the old size reproduced the live grid, so that a replay at the new
// size can stand in for it.
bool replay_matches_live(TerminalGrid& live, TerminalGrid& replayed) {
  if (!live.shadow_stale &&
      shadow_screen(live).formatted_state() != shadow_screen(replayed).formatted_state()) {
    return false;
  }
  if (live.alternate.has_value() != replayed.alternate.has_value()) return false;
  if (live.alternate && live.alternate->screen_rows != replayed.alternate->screen_rows) {
    return false;
  }
  if (live.primary.history_len() != replayed.primary.history_len() ||
      live.primary.screen_rows != replayed.primary.screen_rows) {
    return false;
  }
  if (render_active_screen_as_escape_sequences(live) !=
      render_active_screen_as_escape_sequences(replayed)) {
    return false;
  }
  if (render_screen_as_escape_sequences(live.primary, live.cols, live.tab_stops) !=
      render_screen_as_escape_sequences(replayed.primary, replayed.cols, replayed.tab_stops)) {
    return false;
  }
  if (render_lines_as_escape_sequences(live.primary) !=
      render_lines_as_escape_sequences(replayed.primary)) {
    return false;
  }
  return live.shadow_required == replayed.shadow_required &&
         live.mode_1001_seen == replayed.mode_1001_seen;
}

bool try_retained_replay(ProcessOutputState& state, std::uint16_t cols, std::uint16_t rows) {
  TerminalGrid& live = state.grid;
  if (live.alternate) {
    // What a full-screen program drew over the primary screen cannot be replayed at
    // another size; the retained output stays unusable until the next reset.
    state.raw_replay_invalid = true;
    return false;
  }
  if (!live.carry_over.empty() || state.retained_output.empty() || state.raw_replay_invalid ||
      !retained_output_complete(state)) {
    return false;
  }
  {
    TerminalGrid proof =
        replay_retained_output(state, state.rows, state.cols, live.shadow_required);
    if (!replay_matches_live(live, proof)) return false;
  }
  ReplayModel replay =
      build_replay_model(rows, cols, std::span<const std::uint8_t>(state.retained_output));
  TerminalGrid next = replay_retained_output(state, rows, cols, live.shadow_required);
  next.update_count = sat_add(live.update_count, 1);
  next.resize_replay_invalidated = false;
  next.resize_replay_state = ResizeReplayState::retained_raw_rebuilt;
  commit(state, std::move(next), std::move(replay), cols, rows);
  return true;
}

// ---- In-place resize ----------------------------------------------------------------------------

bool row_is_blank(const GridRow& row) noexcept {
  if (row.lazily_blank) return true;
  return std::none_of(row.cells.begin(), row.cells.end(),
                      [](const GridCell& c) { return c.has_content(); });
}

// Whether cutting or padding the primary screen to width k loses what only a reflow keeps.
bool primary_needs_reflow(const ScreenGrid& screen, std::uint16_t k, std::uint16_t term_cols) {
  if (screen.lf_continuation.kind() == LfContinuation::Kind::screen_model_mark) {
    const GridRow* cursor = screen.row_at(screen.cursor_screen_row());
    if (cursor != nullptr && !cursor->wrapped && row_is_blank(*cursor)) return true;
  }
  if (!screen.history.empty()) return true;
  for (std::uint16_t r = 0; r < screen.screen_rows; ++r) {
    const GridRow* row = screen.row_at(r);
    if (row == nullptr) continue;
    if (row->wrapped) return true;
    if (k >= term_cols || row->lazily_blank) continue;
    const std::size_t n = row->cells.size();
    if (n > std::size_t{k} - 1 && row->cells[k - 1u].wide) return true;
    const std::size_t end =
        std::min<std::size_t>({n, 0xFFFF, row->used_width, std::size_t{term_cols}});
    for (std::size_t c = k; c < end; ++c) {
      const GridCell& cell = row->cells[c];
      if (cell.inline_char || !cell.text.empty() || cell.wide_spacer) return true;
    }
  }
  return false;
}

void record_in_place_width_change(TerminalGrid& grid, std::uint16_t k) {
  if (!grid.alternate && primary_needs_reflow(grid.primary, k, grid.cols)) {
    grid.resize_replay_invalidated = true;
  }
  grid.resize_replay_state = grid.resize_replay_invalidated
                                 ? ResizeReplayState::invalidated_resize_reflow
                                 : ResizeReplayState::not_needed;
}

// The hidden primary screen under a full-screen program, when it cannot be reflowed:
// redrawn into a screen model of the old size, cut or padded there, and read back.
void rebuild_primary_through_model(TerminalGrid& grid, std::uint16_t old_rows,
                                   std::uint16_t old_cols, std::uint16_t rows, std::uint16_t cols) {
  vt::ScreenModel model(std::max<std::uint16_t>(old_rows, 1), std::max<std::uint16_t>(old_cols, 1),
                        grid.history_limit);
  if (std::optional<std::string> lines = render_lines_as_escape_sequences(grid.primary)) {
    model.feed(*lines);
  } else {
    model.feed(render_screen_as_escape_sequences(grid.primary, grid.cols, grid.tab_stops));
  }
  model.resize(rows, cols);
  grid.rows = std::max<std::uint16_t>(model.rows(), 1);
  grid.cols = std::max<std::uint16_t>(model.cols(), 1);
  fit_tab_stops(grid.tab_stops, grid.cols);

  const ScreenGrid& old = grid.primary;
  ScreenGrid next = screen_grid_from_parser_screen(model);
  next.alternate_scroll = old.alternate_scroll;
  next.autowrap = old.autowrap;
  next.insert_mode = old.insert_mode;
  next.newline_mode = old.newline_mode;
  next.reverse_wrap = old.reverse_wrap;
  next.focus_reporting = old.focus_reporting;
  next.synchronized_output = old.synchronized_output;
  next.mouse_shift_capture = old.mouse_shift_capture;
  next.kitty_flags = old.kitty_flags;
  next.kitty_flags_stack = old.kitty_flags_stack;
  next.kitty_stack_depth = old.kitty_stack_depth;
  next.modify_other_keys = old.modify_other_keys;
  next.cursor_shape = old.cursor_shape;
  next.charset_g0 = old.charset_g0;
  next.charset_g1 = old.charset_g1;
  next.active_charset = old.active_charset;
  next.saved_origin_mode = old.saved_origin_mode;
  next.saved_charset_g0 = old.saved_charset_g0;
  next.saved_charset_g1 = old.saved_charset_g1;
  next.saved_active_charset = old.saved_active_charset;
  next.saved_cursor_valid = old.saved_cursor_valid;
  next.saved_pen = old.saved_pen;
  next.saved_link = old.saved_link;
  const std::uint16_t last_row = next.screen_rows == 0 ? 0 : next.screen_rows - 1;
  next.saved_cursor_row = std::min(old.saved_cursor_row, last_row);
  const GridRow* first = next.row_at(0);
  const std::size_t first_cells = first != nullptr ? first->cells.size() : 0;
  next.saved_cursor_col = static_cast<std::uint16_t>(
      std::min<std::size_t>(old.saved_cursor_col, std::max<std::size_t>(first_cells, 1)));
  if (grid.alternate_1049_active && old.saved_cursor_valid &&
      old.saved_cursor_row == old.cursor_row && old.saved_cursor_col == old.cursor_col) {
    next.saved_cursor_row = next.cursor_row;
    next.saved_cursor_col = next.cursor_col;
  }
  grid.primary = std::move(next);
  invalidate_grid(grid.primary, GridInvalidationCause::normal_screen_sync);
  grid.last_printed = kNoLastPrinted;
}

void resize_in_place(ProcessOutputState& state, std::uint16_t cols, std::uint16_t rows) {
  state.cols = cols;
  state.rows = rows;
  replay_model(state).screen.resize(rows, cols);
  state.replay_model_resized = true;

  TerminalGrid& grid = state.grid;
  const std::uint16_t r = std::max<std::uint16_t>(rows, 1);
  const std::uint16_t k = std::max<std::uint16_t>(cols, 1);
  if (grid.pty_rows == r && grid.pty_cols == k) return;

  // Bytes carried over for the direct path cannot wait for a grid of another size: the
  // general parser takes them now and keeps their place.
  std::vector<std::uint8_t> detached;
  bool clean = true;
  if (!grid.carry_over.empty()) {
    const ParseStatistics run = run_general_parser(grid, grid.carry_over);
    detached = std::exchange(grid.carry_over, {});
    grid.direct_ingest_active = false;
    grid.tracker_state = SequenceTrackerState::lost;
    clean = !run.print_failed() && !run.mode_1001_seen();
  }

  const std::uint16_t old_rows = grid.pty_rows;
  const std::uint16_t old_cols = grid.pty_cols;
  if (k != old_cols) record_in_place_width_change(grid, k);

  const bool was_stale = grid.shadow_stale;
  resync_shadow_screen(grid);
  if (was_stale && !detached.empty()) shadow_screen(grid).feed(detached);
  grid.pty_rows = r;
  grid.pty_cols = k;
  shadow_screen(grid).resize(r, k);
  grid.update_count = sat_add(grid.update_count, 1);

  if (grid.alternate) {
    if (!reflow_primary_screen(grid, r, k)) {
      rebuild_primary_through_model(grid, old_rows, old_cols, r, k);
    }
    if (clean && shadow_screen(grid).alternate_screen_active()) {
      resize_alternate_rows(grid, r, k, old_cols);
      // The shadow screen was cut without the grid's knowledge of what it showed; unless
      // it is the source of the screen, it is rebuilt from the grid before its next use.
      grid.shadow_stale = k != old_cols && !grid.shadow_required;
      return;
    }
  }
  load_grid_from_shadow_screen(grid);
  grid.shadow_stale = false;
}

// ---- Before any output --------------------------------------------------------------------------

void blank_before_output(ProcessOutputState& state) {
  TerminalGrid& grid = state.grid;
  const std::uint16_t r = std::max<std::uint16_t>(state.rows, 1);
  const std::uint16_t c = std::max<std::uint16_t>(state.cols, 1);
  grid.primary = new_screen_grid(r, c);
  grid.alternate.reset();
  grid.tab_stops = default_tab_stops(c);
  grid.feed_history_cap = UINT64_MAX;
  grid.last_printed = kNoLastPrinted;
  grid.rows = r;
  grid.cols = c;
  grid.alternate_1049_active = false;
  grid.color_scheme_updates = 0;
}

}  // namespace

TerminalGrid new_terminal_grid(std::uint16_t rows, std::uint16_t cols,
                               std::uint64_t history_limit) {
  TerminalGrid grid(rows, cols);
  grid.history_limit = history_limit;
  return grid;
}

void ReplayModel::feed(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  screen.feed(bytes);
  bytes_fed = sat_add(bytes_fed, bytes.size());
}

ReplayModel build_replay_model(std::uint16_t rows, std::uint16_t cols,
                               std::span<const std::uint8_t> bytes) {
  ReplayModel model(std::max<std::uint16_t>(rows, 1), std::max<std::uint16_t>(cols, 1));
  model.feed(bytes);
  return model;
}

ReplayModel& replay_model(ProcessOutputState& state) {
  ReplaySlot& slot = state.grid.extensions.get_or_create<ReplaySlot>();
  if (!slot.model) slot.model.emplace(state.rows, state.cols);
  return *slot.model;
}

void set_replay_model(ProcessOutputState& state, ReplayModel model) {
  state.grid.extensions.get_or_create<ReplaySlot>().model = std::move(model);
}

void refresh_replay_model(ProcessOutputState& state) {
  if (!state.replay_model_resized) return;
  if (retained_output_complete(state) && !state.raw_replay_invalid) {
    set_replay_model(state,
                     build_replay_model(state.rows, state.cols,
                                        std::span<const std::uint8_t>(state.retained_output)));
  } else {
    set_replay_model(state,
                     build_replay_model(state.rows, state.cols,
                                        bytes_of(render_grid_as_escape_sequences(state.grid))));
  }
  state.replay_model_resized = false;
}

bool retained_output_complete(const ProcessOutputState& state) noexcept {
  const std::uint64_t before_window =
      sat_sub(state.total_output_bytes, state.retained_output.size());
  return before_window <= state.output_bytes_at_reset;
}

void rebuild_terminal_grid(ProcessOutputState& state, std::uint16_t cols, std::uint16_t rows) {
  const bool changed = cols != state.cols || rows != state.rows;
  if (!changed ||
      (!try_grid_reflow(state, cols, rows) && !try_retained_replay(state, cols, rows))) {
    resize_in_place(state, cols, rows);
    if (state.total_output_bytes == 0) blank_before_output(state);
  }
  notify_terminal_rebuilt(state, TerminalRebuild::resized);
}

void reset_terminal_grid(ProcessOutputState& state) {
  state.output_bytes_at_reset = state.total_output_bytes;
  state.retained_output.clear();
  state.raw_replay_invalid = false;
  set_replay_model(state, ReplayModel(std::max<std::uint16_t>(state.rows, 1),
                                      std::max<std::uint16_t>(state.cols, 1)));
  state.replay_model_resized = false;

  TerminalGrid& grid = state.grid;
  reset_shadow_screen(grid);
  reset_general_parser(grid);
  grid.direct_ingest_active = true;
  grid.tracker_state = SequenceTrackerState::lost;
  grid.tracker_count = 0;
  grid.resets_since_feed = sat_add(grid.resets_since_feed, 1);
  grid.reset_count = sat_add(grid.reset_count, 1);
  grid.update_count = sat_add(grid.update_count, 1);
  grid.carry_over.clear();
  grid.line_range_scratch.clear();

  const std::uint16_t r = std::max<std::uint16_t>(grid.pty_rows, 1);
  const std::uint16_t c = std::max<std::uint16_t>(grid.pty_cols, 1);
  // The screen's scroll-back generation only moves forward: the clear below raises it.
  ScreenGrid blank = new_screen_grid(r, c);
  blank.history_generation = grid.primary.history_generation;
  grid.primary = std::move(blank);
  grid.alternate.reset();
  grid.alternate_from_1049 = false;
  grid.alternate_1049_active = false;
  grid.tab_stops = default_tab_stops(c);
  grid.rows = r;
  grid.cols = c;
  grid.last_printed = kNoLastPrinted;
  grid.shadow_required = false;
  grid.mode_1001_seen = false;
  grid.resize_replay_invalidated = false;
  grid.resize_replay_state = ResizeReplayState::not_needed;
  clear_grid_scrollback(grid);
  notify_terminal_rebuilt(state, TerminalRebuild::cleared);
}

ProcessOutputState new_process_output_state(std::uint16_t cols, std::uint16_t rows,
                                            std::uint64_t history_limit) {
  ProcessOutputState state;
  state.retained_output.reserve(8192);
  state.cols = std::max<std::uint16_t>(cols, 2);
  state.rows = std::max<std::uint16_t>(rows, 2);
  state.history_limit = history_limit;
  state.grid = new_terminal_grid(rows, cols, history_limit);
  set_replay_model(state, ReplayModel(state.rows, state.cols));
  return state;
}

}  // namespace plax::terminal
