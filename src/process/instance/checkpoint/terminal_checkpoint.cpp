#include "process/instance/checkpoint/terminal_checkpoint.hpp"

#include "process/instance/checkpoint/parity_model.hpp"
#include "process/instance/output_screen_replay.hpp"
#include "process/terminal/grid/row_queries.hpp"

namespace plax::terminal {

namespace {

CheckpointModes modes_of(const ScreenGrid& screen) {
  CheckpointModes m;
  m.app_keypad = screen.app_keypad;
  m.app_cursor = screen.app_cursor;
  m.alternate_scroll = screen.alternate_scroll;
  m.bracketed_paste = screen.bracketed_paste;
  m.cursor_visible = screen.cursor_visible;
  m.focus_reporting = screen.focus_reporting;
  m.synchronized_output = screen.synchronized_output;
  m.mouse_shift_capture = screen.mouse_shift_capture;
  m.mouse_encoding = screen.mouse_encoding;
  m.mouse_mode = screen.mouse_mode;
  return m;
}

void write_u16_le(vt::SipHasher13& h, std::uint16_t value) {
  h.write_u8(static_cast<std::uint8_t>(value & 0xFF));
  h.write_u8(static_cast<std::uint8_t>(value >> 8));
}

std::string state_fingerprint(const TerminalCheckpoint& c) {
  vt::SipHasher13 h;
  h.write_u64_le(c.rebuild_generation);
  write_u16_le(h, c.rows);
  write_u16_le(h, c.cols);
  h.write_u64_le(c.has_alternate_screen ? 1 : 0);
  for (const bool flag : {c.modes.app_keypad, c.modes.app_cursor, c.modes.alternate_scroll,
                          c.modes.bracketed_paste, c.modes.cursor_visible, c.modes.focus_reporting,
                          c.modes.synchronized_output, c.modes.mouse_shift_capture}) {
    h.write_u8(flag ? 1 : 0);
  }
  h.write_u64_le(static_cast<std::uint64_t>(c.modes.mouse_mode));
  h.write_u64_le(static_cast<std::uint64_t>(c.modes.mouse_encoding));
  hash_byte_string(h, c.entry_replay);
  h.write_u64_le(c.primary_history_len);
  write_u16_le(h, c.primary_rows);
  h.write_u8(c.has_alternate_screen ? 1 : 0);
  write_u16_le(h, c.alternate_rows);
  if (c.history_text) hash_byte_string(h, *c.history_text);
  h.write_u64_le(static_cast<std::uint64_t>(c.primary_replay_status));
  if (c.primary_replay) hash_byte_string(h, *c.primary_replay);
  h.write_u64_le(c.reflow_outcome);
  h.write_u64_le(c.direct_ingest_fallback ? 1 : 0);
  h.write_u64_le(c.semantic_gap_seen ? 1 : 0);
  return fingerprint_text(h.finish());
}

}  // namespace

TerminalGrid copy_terminal_grid(const TerminalGrid& grid) {
  TerminalGrid copy(grid.rows, grid.cols);
  copy.primary = copy_screen_grid(grid.primary);
  if (grid.alternate) copy.alternate = copy_screen_grid(*grid.alternate);
  copy.alternate_from_1049 = grid.alternate_from_1049;
  copy.tab_stops = grid.tab_stops;
  copy.last_printed = grid.last_printed;
  copy.alternate_1049_active = grid.alternate_1049_active;
  copy.color_scheme_updates = grid.color_scheme_updates;
  copy.direct_ingest_active = grid.direct_ingest_active;
  copy.shadow_required = grid.shadow_required;
  copy.mode_1001_seen = grid.mode_1001_seen;
  copy.history_limit = grid.history_limit;
  copy.feed_history_cap = grid.feed_history_cap;
  copy.update_count = grid.update_count;
  copy.reset_count = grid.reset_count;
  copy.pty_rows = grid.pty_rows;
  copy.pty_cols = grid.pty_cols;
  copy.resize_replay_state = grid.resize_replay_state;
  copy.resize_replay_invalidated = grid.resize_replay_invalidated;
  return copy;
}

TerminalCheckpoint build_checkpoint_record(ProcessOutputState& state,
                                           const vt::ScreenModel& parity_model) {
  TerminalGrid& grid = state.grid;
  const CheckpointSlot& slot = checkpoint_slot(state);
  TerminalCheckpoint c;
  write_active_screen_entry_replay(c.entry_replay, grid);

  c.has_alternate_screen = grid.alternate.has_value();
  c.modes = modes_of(grid.active());
  c.alternate_rows = grid.alternate ? grid.alternate->screen_rows : 0;
  c.primary_history_len = grid.primary.history_len();
  c.primary_rows = grid.primary.screen_rows;
  c.rows = grid.rows;
  c.cols = grid.cols;

  c.history_text =
      slot.cached_history_text ? slot.cached_history_text : write_history_text(grid.primary);
  if (!grid.alternate) {
    c.primary_replay_status = PrimaryReplayStatus::no_alternate_screen;
  } else if (slot.primary_replay_unavailable) {
    c.primary_replay_status = PrimaryReplayStatus::unavailable;
  } else {
    c.primary_replay_status = PrimaryReplayStatus::present;
    if (slot.cached_primary_replay) {
      c.primary_replay = slot.cached_primary_replay;
    } else {
      c.primary_replay.emplace();
      write_screen_replay(*c.primary_replay, grid.primary, grid.cols, grid.tab_stops);
    }
  }

  c.parity = check_terminal_parity(parity_model, grid);
  c.rebuild_generation = rebuild_generation(state);
  c.direct_ingest_fallback = grid.shadow_required;
  c.semantic_gap_seen = grid.mode_1001_seen;
  c.reflow_outcome = grid.resize_replay_invalidated
                         ? std::uint8_t{3}
                         : static_cast<std::uint8_t>(grid.resize_replay_state);
  c.state_fingerprint = state_fingerprint(c);
  c.grid = copy_terminal_grid(grid);
  return c;
}

TerminalCheckpoint take_terminal_checkpoint(ProcessOutputState& state) {
  const ScreenModelRebuild& parity = resync_parity_model(state);
  TerminalCheckpoint c = build_checkpoint_record(state, parity.model);
  c.pending_history = take_history_update(state.grid.primary);
  c.output_run_id = state.feed_bookkeeping.output_run;
  return c;
}

}  // namespace plax::terminal
