#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>

#include "common/log.hpp"
#include "process/terminal/grid/row_queries.hpp"
#include "process/terminal/grid_rebuild.hpp"
#include "process/terminal/output_feed_shadow.hpp"
#include "process/terminal/publication/terminal_history_update.hpp"
#include "process/terminal/terminal_parity.hpp"
#include "vt/screen_model.hpp"
#include "vt/siphash13.hpp"

namespace plax::terminal {

namespace {

/// The visible screen as the comparison sees it: cursor (column kept inside the screen)
/// and each row's text without trailing spaces.
struct VisibleScreen {
  bool alternate = false;
  std::uint16_t cursor_row = 0;
  std::uint16_t cursor_col = 0;
  bool cursor_visible = true;
  std::vector<std::string> rows;
};

std::string trim_trailing_spaces(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

VisibleScreen grid_visible_screen(const TerminalGrid& grid) {
  const ScreenGrid& s = grid.active();
  VisibleScreen v;
  v.alternate = grid.alternate.has_value();
  v.cursor_row = s.cursor_screen_row();
  v.cursor_col = std::min<std::uint16_t>(s.cursor_col, grid.width() - 1);
  v.cursor_visible = s.cursor_visible;
  for (std::uint16_t r = 0; r < s.screen_rows; ++r) {
    const GridRow* row = s.row_at(r);
    if (row == nullptr || row->lazily_blank) {
      v.rows.emplace_back();
      continue;
    }
    const auto limit = static_cast<std::uint16_t>(std::min<std::size_t>(row->cells.size(), 0xFFFF));
    v.rows.push_back(trim_trailing_spaces(row_plain_text(row->cells, limit)));
  }
  return v;
}

VisibleScreen model_visible_screen(const vt::ScreenModel& model) {
  VisibleScreen v;
  v.alternate = model.alternate_screen_active();
  const vt::ModelCursor cursor = model.cursor();
  v.cursor_row = cursor.row;
  v.cursor_col = std::min<std::uint16_t>(cursor.col, std::max<std::uint16_t>(model.cols(), 1) - 1);
  v.cursor_visible = cursor.visible;
  for (std::uint16_t r = 0; r < model.rows(); ++r) {
    v.rows.push_back(trim_trailing_spaces(model.row_text(r)));
  }
  return v;
}

std::string digest_of(const VisibleScreen& v) {
  vt::SipHasher13 h;
  h.write_u8(v.alternate ? 1 : 0);
  h.write_u64_le(v.rows.size());
  for (const std::string& row : v.rows) {
    h.write_u64_le(row.size());
    h.write(row);
  }
  return fmt::format("{:016x}", h.finish());
}

std::string diagnostics_digest(const ProcessOutputState& output) {
  const TerminalGrid& g = output.grid;
  vt::SipHasher13 h;
  h.write_u8(g.shadow_required ? 1 : 0);
  h.write_u8(g.shadow_stale ? 1 : 0);
  h.write_u8(g.mode_1001_seen ? 1 : 0);
  h.write_u8(g.direct_ingest_active ? 1 : 0);
  h.write_u8(static_cast<std::uint8_t>(g.tracker_state));
  h.write_u8(static_cast<std::uint8_t>(g.resize_replay_state));
  h.write_u8(g.resize_replay_invalidated ? 1 : 0);
  h.write_u8(output.raw_replay_invalid ? 1 : 0);
  h.write_u64_le(g.reset_count);
  return fmt::format("{:016x}", h.finish());
}

}  // namespace

TerminalParityObservation observe_terminal_parity(ProcessOutputState& output) {
  TerminalGrid& grid = output.grid;
  TerminalParityObservation o;
  o.run_epoch = output.run_epoch;
  o.screen_seq = grid.update_count;
  o.rows = grid.rows;
  o.cols = grid.cols;
  o.alternate_active = grid.alternate.has_value();
  o.direct_ingest_fallback = grid.shadow_required;
  o.semantic_gap_ignored = grid.mode_1001_seen;
  o.resize_replay_state = grid.resize_replay_invalidated
                              ? std::uint8_t{3}
                              : static_cast<std::uint8_t>(grid.resize_replay_state);
  o.diagnostics_hash = diagnostics_digest(output);

  const VisibleScreen rendered = grid_visible_screen(grid);
  o.render_visible_hash = digest_of(rendered);

  std::optional<VisibleScreen> reference;
  if (retained_output_complete(output) && !output.raw_replay_invalid) {
    // A model fed everything since the reset is the most faithful second opinion.
    vt::ScreenModel replay(grid.rows, grid.cols, 0);
    replay.feed(std::span<const std::uint8_t>(output.retained_output));
    reference = model_visible_screen(replay);
  } else if (grid.shadow_required && !grid.shadow_stale) {
    reference = model_visible_screen(shadow_screen(grid));
  }
  if (!reference) {
    // Nothing independent to compare with: the grid is its own reference.
    o.shadow_visible_hash = o.render_visible_hash;
    return o;
  }
  o.shadow_visible_hash = digest_of(*reference);
  if (reference->alternate != rendered.alternate) {
    o.visible_parity_state = VisibleParityState::active_screen_mismatch;
  } else if (reference->rows != rendered.rows) {
    o.visible_parity_state = VisibleParityState::visible_contents_mismatch;
  } else if (reference->cursor_row != rendered.cursor_row ||
             reference->cursor_col != rendered.cursor_col ||
             reference->cursor_visible != rendered.cursor_visible) {
    o.visible_parity_state = VisibleParityState::visible_state_mismatch;
  }
  return o;
}

std::expected<TerminalDocument, TerminalDocumentError> build_terminal_document_with_diagnostics(
    std::int64_t process_id, ProcessOutputLock& output, TerminalHistoryLock& history,
    TerminalDiagnosticsLock& diagnostics, std::span<const DiagnosticPass> passes,
    const TerminalDiagnosticWriter& writer) {
  TerminalParityObservation observation;
  StartupCapture capture;
  GridHistoryUpdate update;
  {
    auto out = output.lock();
    if (!out) {
      return std::unexpected(
          TerminalDocumentError{TerminalDocumentError::Kind::output_lock_poisoned, 0});
    }
    TerminalGrid& grid = (*out)->grid;
    observation = observe_terminal_parity(**out);
    const ScreenGrid& active = grid.active();
    capture.run_epoch = (*out)->run_epoch;
    capture.screen_seq = grid.update_count;
    capture.alternate_active = grid.alternate.has_value();
    capture.cursor = CursorState{active.cursor_row, active.cursor_col, active.cursor_visible,
                                 active.cursor_shape};
    capture.rows = startup_rows(active);
    update = take_history_update(grid.primary);
  }

  for (DiagnosticPass pass : passes) {
    auto state = diagnostics.lock();
    if (!state) continue;
    TerminalDiagnosticsState& d = **state;
    const std::optional<TerminalParityObservation> previous = d.previous_observation;
    const auto events = pass == DiagnosticPass::transitions
                            ? parity_transition_events(previous, observation)
                            : parity_full_state_events(observation);
    emit_terminal_parity_events(process_id, observation, events, writer);
    d.previous_observation = observation;
    const std::optional<bool> previous_alternate =
        previous ? std::optional<bool>(previous->alternate_active) : std::nullopt;
    run_startup_screen_step(d, process_id, capture, previous_alternate, writer);
  }

  return build_terminal_document(output, history, std::move(update));
}

std::expected<TerminalDocument, TerminalDocumentError> debug_tool_terminal_document(
    std::int64_t process_id, ProcessOutputLock& output, TerminalHistoryLock& history,
    TerminalDiagnosticsLock& diagnostics, bool diagnostics_enabled,
    const TerminalDiagnosticWriter& writer) {
  bool amp = false;
  if (diagnostics_enabled) {
    auto state = diagnostics.lock();
    amp = state && (*state)->tool_type == kAgentToolTypeAmp;
  }
  if (!amp) return build_terminal_document(output, history);
  static constexpr std::array<DiagnosticPass, 2> kPasses = {DiagnosticPass::transitions,
                                                            DiagnosticPass::full_state};
  try {
    return build_terminal_document_with_diagnostics(process_id, output, history, diagnostics,
                                                    kPasses, writer);
  } catch (const std::exception& e) {
    log_raw_line(fmt::format("[terminal-diagnostics-panic] process_id={} stage={} message={}",
                             process_id, kDiagnosticDocumentStage, e.what()));
    throw;
  }
}

}  // namespace plax::terminal
