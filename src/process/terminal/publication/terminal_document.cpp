#include "process/terminal/publication/terminal_document.hpp"

#include <algorithm>
#include <utility>

#include "process/terminal/grid/row_queries.hpp"

namespace plax::terminal {

namespace {

TerminalModes modes_of(const ScreenGrid& s) {
  TerminalModes m;
  m.app_keypad = s.app_keypad;
  m.app_cursor = s.app_cursor;
  m.alternate_scroll = s.alternate_scroll;
  m.bracketed_paste = s.bracketed_paste;
  m.kitty_keyboard_flags = s.kitty_flags;
  m.modify_other_keys = s.modify_other_keys;
  m.cursor_visible = s.cursor_visible;
  m.send_focus_mode = s.focus_reporting;
  m.synchronized_output_mode = s.synchronized_output;
  m.mouse_shift_capture = s.mouse_shift_capture;
  m.mouse_protocol_mode = s.mouse_mode;
  m.mouse_protocol_encoding = s.mouse_encoding;
  return m;
}

std::vector<SharedRenderedRow> scrollback_rows(const ScreenGrid& primary) {
  std::vector<SharedRenderedRow> rows;
  rows.reserve(primary.history.size());
  for (const SharedCompactLine& line : primary.history) {
    if (!line) {
      rows.push_back(std::make_shared<const RenderedRow>());
      continue;
    }
    auto [runs, wrapped] = expand_compact_line(*line);
    rows.push_back(std::make_shared<const RenderedRow>(RenderedRow{std::move(runs), wrapped}));
  }
  return rows;
}

// Appends an update that can no longer go back to its grid straight to the history, so
// that its lines stay readable as pages. Returns the lines stored.
std::uint64_t store_drained_update(TerminalHistoryLock& history, GridHistoryUpdate&& update) {
  // An invalidated update only says that the history must be rebuilt from the grid.
  if (update.invalidated || !update.has_lines()) return 0;
  auto hist = history.lock();
  if (!hist) return 0;
  const std::uint64_t lines = update.lines.size();
  const std::uint64_t skip = update.omitted_line_count;
  append_history_update(**hist, skip, std::move(update), false);
  return lines;
}

}  // namespace

ScreenFrameFields screen_frame_fields(const TerminalGrid& grid) {
  const ScreenGrid& s = grid.active();
  ScreenFrameFields f;
  f.screen_sequence = grid.update_count;
  f.scrollback_len = grid.primary.history_len();
  f.cols = grid.cols;
  f.rows = grid.rows;
  f.modes = modes_of(s);
  f.cursor = CursorState{s.cursor_row, s.cursor_col, s.cursor_visible, s.cursor_shape};
  const std::uint16_t last_row = s.screen_rows == 0 ? 0 : s.screen_rows - 1;
  f.viewport = TerminalViewportState{std::min(s.scroll_top, last_row),
                                     std::min(s.scroll_bottom, last_row), s.origin_mode};
  f.alternate_screen_active = grid.alternate.has_value();
  return f;
}

ScreenFrameFields screen_frame_fields(const TerminalStateSummary& s) {
  ScreenFrameFields f;
  f.screen_sequence = s.screen_sequence;
  f.scrollback_len = s.scrollback_len;
  f.cols = s.cols;
  f.rows = s.rows;
  f.modes.app_keypad = s.app_keypad;
  f.modes.app_cursor = s.app_cursor;
  f.modes.alternate_scroll = s.alternate_scroll;
  f.modes.bracketed_paste = s.bracketed_paste;
  f.modes.kitty_keyboard_flags = s.kitty_keyboard_flags;
  f.modes.modify_other_keys = s.modify_other_keys;
  f.modes.cursor_visible = s.cursor_visible_mode;
  f.modes.send_focus_mode = s.focus_reporting;
  f.modes.synchronized_output_mode = s.synchronized_output;
  f.modes.mouse_shift_capture = s.mouse_shift_capture;
  f.modes.mouse_protocol_mode = s.mouse_protocol_mode;
  f.modes.mouse_protocol_encoding = s.mouse_protocol_encoding;
  f.cursor = CursorState{s.cursor_row, s.cursor_col, s.cursor_visible, s.cursor_shape};
  f.viewport = TerminalViewportState{s.scroll_top, s.scroll_bottom, s.origin_mode};
  f.alternate_screen_active = s.alternate_screen_active;
  return f;
}

TerminalDocumentHeader header_from_fields(std::string terminal_id, const ScreenFrameFields& fields,
                                          std::vector<FrameRow> rows,
                                          std::vector<std::uint64_t> digests,
                                          std::uint64_t run_epoch,
                                          std::optional<std::uint64_t> history_anchor_line_id,
                                          std::uint64_t history_generation) {
  TerminalDocumentHeader h;
  h.history_anchor_line_id = history_anchor_line_id;
  h.terminal_id = std::move(terminal_id);
  h.frame_rows = std::move(rows);
  h.row_digests = std::move(digests);
  h.run_epoch = run_epoch;
  h.history_generation = history_generation;
  h.screen_sequence = fields.screen_sequence;
  h.viewport = fields.viewport;
  h.cursor = fields.cursor;
  h.modes = fields.modes;
  h.cols = fields.cols;
  h.rows = fields.rows;
  h.buffer_kind =
      fields.alternate_screen_active ? TerminalBufferKind::alt : TerminalBufferKind::main;
  return h;
}

std::string_view TerminalDocumentError::message() const noexcept {
  return kind == Kind::output_lock_poisoned ? kOutputLockPoisoned : kHistoryLockPoisoned;
}

std::expected<TerminalDocument, TerminalDocumentError> build_terminal_document(
    ProcessOutputLock& output, TerminalHistoryLock& history,
    std::optional<GridHistoryUpdate> given) {
  using Kind = TerminalDocumentError::Kind;
  auto out = output.lock();
  if (!out) {
    // No picture can be built, but lines drained earlier exist nowhere else any more.
    const std::uint64_t kept = given ? store_drained_update(history, std::move(*given)) : 0;
    return std::unexpected(TerminalDocumentError{Kind::output_lock_poisoned, kept});
  }
  TerminalGrid& grid = (*out)->grid;
  GridHistoryUpdate update = given ? std::move(*given) : take_history_update(grid.primary);

  TerminalDocument doc;
  TerminalStateSummary summary = terminal_state_summary(grid);
  doc.fields = screen_frame_fields(summary);
  doc.frame_rows = std::move(summary.frame_rows);
  doc.row_digests = std::move(summary.frame_digests);
  doc.run_epoch = (*out)->run_epoch;
  const bool primary_active = !grid.alternate.has_value();

  // The output lock stays held so that a refused update can go back into the grid
  // before anything else drains it.
  auto hist = history.lock();
  if (!hist) {
    const std::uint64_t kept = restore_history_update(grid.primary, std::move(update));
    return std::unexpected(TerminalDocumentError{Kind::history_lock_poisoned, kept});
  }
  TerminalHistory& h = **hist;
  if (h.run_epoch() != doc.run_epoch) {
    h.reset_history_for_run(doc.run_epoch);
    doc.history_rebased = true;
  }
  const bool lost_lines =
      !update.has_lines() && h.retained_count() == 0 && grid.primary.history_len() > 0;
  if (update.invalidated || lost_lines) {
    h.replace_history_rows(doc.run_epoch, scrollback_rows(grid.primary));
    doc.history_rebased = true;
    if (update.invalidated && primary_active) {
      HistoryDelta tail = history_tail_delta(h);
      if (tail.kind != HistoryDeltaKind::none) doc.history_delta = std::move(tail);
    }
  } else if (update.has_lines()) {
    const std::uint64_t skip = update.omitted_line_count;
    HistoryDelta delta = append_history_update(h, skip, std::move(update), primary_active);
    if (delta.kind != HistoryDeltaKind::none) doc.history_delta = std::move(delta);
  }
  doc.history_anchor_line_id = h.history_anchor_line_id();
  doc.history_generation = h.history_generation();
  return doc;
}

TerminalDocumentHeader terminal_document_header(std::string_view terminal_id,
                                                const TerminalDocument& document) {
  return header_from_fields(std::string(terminal_id), document.fields, document.frame_rows,
                            document.row_digests, document.run_epoch,
                            document.history_anchor_line_id, document.history_generation);
}

TerminalFrameSnapshot terminal_frame_snapshot(std::int64_t terminal_id,
                                              const TerminalDocumentHeader& header,
                                              std::optional<TerminalHistoryChunk> history_tail) {
  TerminalFrameSnapshot s;
  s.terminal_id = terminal_id;
  s.run_epoch = header.run_epoch;
  s.history_generation = header.history_generation;
  s.screen_seq = header.screen_sequence;
  s.buffer_kind = header.buffer_kind;
  s.cols = header.cols;
  s.rows = header.rows;
  s.title = header.title;
  s.frame.rows = header.frame_rows;
  s.cursor = header.cursor;
  s.modes = header.modes;
  s.viewport_state = header.viewport;
  s.history_anchor_line_id = header.history_anchor_line_id;
  s.history_tail = std::move(history_tail);
  return s;
}

HistoryDelta history_tail_delta(const TerminalHistory& history) {
  HistoryPage page = read_history_tail(history, static_cast<std::uint32_t>(kHistoryDeltaMaxLines));
  HistoryDelta delta;
  delta.history_generation = history.history_generation();
  delta.history_anchor_line_id = history.history_anchor_line_id();
  if (page.lines.empty()) return delta;
  delta.kind = HistoryDeltaKind::lines;
  delta.start_line_id = *page.start_line_id;
  delta.end_line_id = *page.end_line_id;
  delta.has_more_above = page.has_more_above;
  delta.lines = std::move(page.lines);
  return delta;
}

}  // namespace plax::terminal
