#include "process/terminal/terminal_parity.hpp"

#include <algorithm>
#include <cstdlib>

#include "common/log.hpp"
#include "process/terminal/grid/row_queries.hpp"

namespace plax::terminal {

namespace {

constexpr std::size_t kStartupTextChars = 96;
constexpr std::size_t kStartupBaselineRows = 2;
constexpr std::size_t kStartupDiffRows = 3;
constexpr std::uint64_t kStartupMaxDiffEvents = 3;

constexpr std::string_view kWarn = "warn";
constexpr std::string_view kInfo = "info";
constexpr std::string_view kDebug = "debug";
constexpr std::string_view kParityOk = "server-terminal-state-parity-ok";
constexpr std::string_view kParityMismatch = "server-terminal-state-parity-mismatch";
constexpr std::string_view kFallback = "attach-checkpoint-v2-direct-ingest-fallback";
constexpr std::string_view kResynced = "attach-checkpoint-v2-direct-ingest-resynced";
constexpr std::string_view kSemanticGap =
    "attach-checkpoint-v2-semantic-gap-ignored-extended-sequence";

std::optional<std::string_view> resize_event(std::uint8_t state) noexcept {
  switch (state) {
    case 1:
      return "attach-checkpoint-v2-grid-reflow-resize-rebuilt";
    case 2:
      return "attach-checkpoint-v2-retained-raw-resize-rebuilt";
    case 3:
      return "attach-checkpoint-v2-replay-state-invalidated";
    default:
      return std::nullopt;
  }
}

std::string_view parity_state_name(VisibleParityState s) noexcept {
  switch (s) {
    case VisibleParityState::match:
      return "match";
    case VisibleParityState::active_screen_mismatch:
      return "active_screen_mismatch";
    case VisibleParityState::visible_contents_mismatch:
      return "visible_contents_mismatch";
    case VisibleParityState::visible_state_mismatch:
      return "visible_state_mismatch";
  }
  return "match";
}

std::string_view resize_state_name(std::uint8_t s) noexcept {
  switch (s) {
    case 1:
      return "grid_reflow_rebuilt";
    case 2:
      return "retained_raw_rebuilt";
    case 3:
      return "invalidated_resize_reflow";
    default:
      return "not_needed";
  }
}

std::string_view screen_name(bool alternate) noexcept { return alternate ? "alternate" : "normal"; }

std::string_view shape_name(CursorShape shape) noexcept {
  switch (shape) {
    case CursorShape::bar:
      return "bar";
    case CursorShape::underline:
      return "underline";
    default:
      return "block";
  }
}

bool is_ascii_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool all_white_space(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), is_ascii_space);
}

/// The first kStartupTextChars characters, with "..." when the text had more.
std::string cut_startup_text(std::string text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == kStartupTextChars) {
      text.resize(i);
      text += "...";
      return text;
    }
    ++chars;
  }
  return text;
}

}  // namespace

bool terminal_diagnostics_switch_value(std::optional<std::string_view> value) noexcept {
  if (!value) return false;
  // The exact word only: " 1" or "yes\n" leave the switch off.
  std::string lower(*value);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "1" || lower == "on" || lower == "yes" || lower == "true";
}

bool terminal_diagnostics_enabled() {
  static const bool enabled = [] {
    const char* raw = std::getenv("TARNWICK_DEBUG_TERMINAL_DIAGNOSTICS");
    return terminal_diagnostics_switch_value(raw == nullptr ? std::nullopt
                                                            : std::optional<std::string_view>(raw));
  }();
  return enabled;
}

std::string format_terminal_diagnostic(std::chrono::system_clock::time_point now,
                                       std::string_view level, std::string_view message,
                                       const nlohmann::ordered_json& meta) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  nlohmann::ordered_json line;
  line["ts"] = ms < 0 ? std::string("0") : std::to_string(ms);
  line["source"] = kTerminalDiagnosticsSource;
  line["level"] = level;
  line["message"] = message;
  line["meta"] = meta;
  // Output bytes in diagnostics may be invalid UTF-8; they are replaced rather than thrown on.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void write_terminal_diagnostic(std::string_view level, std::string_view message,
                               const nlohmann::ordered_json& meta) {
  log_raw_line(format_terminal_diagnostic(std::chrono::system_clock::now(), level, message, meta));
}

std::vector<DiagnosticLevelMessage> parity_transition_events(
    const std::optional<TerminalParityObservation>& previous,
    const TerminalParityObservation& current) {
  std::vector<DiagnosticLevelMessage> events;
  if (!previous) return events;
  const TerminalParityObservation& prev = *previous;
  if (prev.direct_ingest_fallback != current.direct_ingest_fallback) {
    events.emplace_back(kWarn, current.direct_ingest_fallback ? kFallback : kResynced);
  }
  if (prev.semantic_gap_ignored != current.semantic_gap_ignored && current.semantic_gap_ignored) {
    events.emplace_back(kWarn, kSemanticGap);
  }
  if (prev.resize_replay_state != current.resize_replay_state) {
    if (auto name = resize_event(current.resize_replay_state)) events.emplace_back(kWarn, *name);
  }
  if (current.visible_parity_state != VisibleParityState::match) {
    if (prev.visible_parity_state != current.visible_parity_state ||
        prev.render_visible_hash != current.render_visible_hash ||
        prev.shadow_visible_hash != current.shadow_visible_hash) {
      events.emplace_back(kWarn, kParityMismatch);
    }
  } else if (prev.visible_parity_state != VisibleParityState::match) {
    events.emplace_back(kInfo, kParityOk);
  }
  return events;
}

std::vector<DiagnosticLevelMessage> parity_full_state_events(
    const TerminalParityObservation& current) {
  std::vector<DiagnosticLevelMessage> events;
  if (current.visible_parity_state == VisibleParityState::match) {
    events.emplace_back(kInfo, kParityOk);
  } else {
    events.emplace_back(kWarn, kParityMismatch);
  }
  if (current.direct_ingest_fallback) events.emplace_back(kWarn, kFallback);
  if (current.semantic_gap_ignored) events.emplace_back(kWarn, kSemanticGap);
  if (auto name = resize_event(current.resize_replay_state)) events.emplace_back(kWarn, *name);
  return events;
}

nlohmann::ordered_json parity_event_meta(std::int64_t process_id,
                                         const TerminalParityObservation& o) {
  nlohmann::ordered_json meta;
  meta["processId"] = process_id;
  meta["runEpoch"] = o.run_epoch;
  meta["screenSeq"] = o.screen_seq;
  meta["rows"] = o.rows;
  meta["cols"] = o.cols;
  meta["activeScreen"] = screen_name(o.alternate_active);
  meta["visibleParityState"] = parity_state_name(o.visible_parity_state);
  meta["renderVisibleHash"] = o.render_visible_hash;
  meta["shadowVisibleHash"] = o.shadow_visible_hash;
  meta["diagnosticsHash"] = o.diagnostics_hash;
  meta["directIngestState"] = o.direct_ingest_fallback ? "compatibility_fallback" : "direct";
  meta["semanticGapState"] = o.semantic_gap_ignored ? "ignored_extended_sequence" : "clean";
  meta["resizeReplayState"] = resize_state_name(o.resize_replay_state);
  return meta;
}

void emit_terminal_parity_events(std::int64_t process_id,
                                 const TerminalParityObservation& observation,
                                 const std::vector<DiagnosticLevelMessage>& events,
                                 const TerminalDiagnosticWriter& writer) {
  if (events.empty()) return;
  const nlohmann::ordered_json meta = parity_event_meta(process_id, observation);
  for (const auto& [level, message] : events) writer(level, message, meta);
}

std::vector<StartupRow> startup_rows(const ScreenGrid& screen) {
  std::vector<StartupRow> rows;
  rows.reserve(screen.row_map.size());
  for (std::uint64_t index : screen.row_map) {
    if (index >= screen.rows.size()) continue;
    const GridRow& row = screen.rows[index];
    std::uint64_t limit = std::min<std::uint64_t>({row.used_width, row.cells.size(), 0xFFFF});
    if (limit == 0 && row.wrapped) limit = 1;
    std::string text = row.lazily_blank
                           ? std::string()
                           : row_plain_text(row.cells, static_cast<std::uint16_t>(limit));
    rows.push_back(StartupRow{cut_startup_text(std::move(text)), row.wrapped});
  }
  return rows;
}

nlohmann::ordered_json startup_row_json(std::size_t index, const StartupRow* row) {
  nlohmann::ordered_json j;
  j["row"] = index;
  if (row == nullptr) {
    j["missing"] = true;
    return j;
  }
  std::string_view text = row->text;
  std::size_t leading = 0;
  while (leading < text.size() && text[leading] == ' ') ++leading;
  text.remove_prefix(leading);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  j["wrapped"] = row->wrapped;
  j["leadingSpaces"] = leading;
  j["text"] = text;
  j["blank"] = text.empty();
  return j;
}

nlohmann::ordered_json cursor_json(const CursorState& cursor) {
  nlohmann::ordered_json j;
  j["row"] = cursor.row;
  j["col"] = cursor.col;
  j["visible"] = cursor.visible;
  j["shape"] = shape_name(cursor.shape);
  return j;
}

void run_startup_screen_step(TerminalDiagnosticsState& state, std::int64_t process_id,
                             const StartupCapture& capture, std::optional<bool> previous_alternate,
                             const TerminalDiagnosticWriter& writer) {
  if (state.tool_type != kAgentToolTypeAmp) {
    state.startup_baseline_run_epoch.reset();
    state.previous_startup_rows.clear();
    state.startup_events_emitted = 0;
    return;
  }
  if (state.startup_baseline_run_epoch != capture.run_epoch) {
    state.startup_baseline_run_epoch = capture.run_epoch;
    state.previous_startup_rows.clear();
    state.startup_events_emitted = 0;
  }
  if (state.startup_events_emitted > kStartupMaxDiffEvents) {
    state.previous_startup_rows = capture.rows;
    return;
  }

  bool emitted = false;
  const std::vector<StartupRow>& previous = state.previous_startup_rows;
  if (previous.empty()) {
    nlohmann::ordered_json visible = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < capture.rows.size() && visible.size() < kStartupBaselineRows; ++i) {
      if (!all_white_space(capture.rows[i].text)) {
        visible.push_back(startup_row_json(i, &capture.rows[i]));
      }
    }
    nlohmann::ordered_json meta;
    meta["processId"] = process_id;
    meta["runEpoch"] = capture.run_epoch;
    meta["screenSeq"] = capture.screen_seq;
    meta["activeScreen"] = screen_name(capture.alternate_active);
    meta["cursor"] = cursor_json(capture.cursor);
    meta["visibleRows"] = std::move(visible);
    writer(kDebug, "amp-startup-screen-baseline", meta);
    emitted = true;
  } else {
    nlohmann::ordered_json changed = nlohmann::ordered_json::array();
    const std::size_t count = std::max(previous.size(), capture.rows.size());
    for (std::size_t i = 0; i < count && changed.size() < kStartupDiffRows; ++i) {
      const StartupRow* before = i < previous.size() ? &previous[i] : nullptr;
      const StartupRow* after = i < capture.rows.size() ? &capture.rows[i] : nullptr;
      const bool differs = before == nullptr || after == nullptr || *before != *after;
      if (!differs) continue;
      nlohmann::ordered_json entry;
      entry["row"] = i;
      entry["before"] = startup_row_json(i, before);
      entry["after"] = startup_row_json(i, after);
      changed.push_back(std::move(entry));
    }
    const bool screen_changed =
        previous_alternate.has_value() && *previous_alternate != capture.alternate_active;
    if (!changed.empty() || screen_changed) {
      nlohmann::ordered_json meta;
      meta["processId"] = process_id;
      meta["runEpoch"] = capture.run_epoch;
      meta["screenSeq"] = capture.screen_seq;
      meta["activeScreen"] = screen_name(capture.alternate_active);
      meta["previousActiveScreen"] = previous_alternate
                                         ? nlohmann::ordered_json(screen_name(*previous_alternate))
                                         : nlohmann::ordered_json(nullptr);
      meta["screenChanged"] = screen_changed;
      meta["cursor"] = cursor_json(capture.cursor);
      meta["changedRows"] = std::move(changed);
      writer(kDebug, "amp-startup-screen-diff", meta);
      emitted = true;
    }
  }
  state.previous_startup_rows = capture.rows;
  if (emitted) state.startup_events_emitted = sat_add(state.startup_events_emitted, 1);
}

}  // namespace plax::terminal
