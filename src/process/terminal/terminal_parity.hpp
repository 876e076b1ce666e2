#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/poison_mutex.hpp"
#include "process/terminal/grid/process_output_state.hpp"
#include "process/terminal/publication/terminal_document.hpp"
#include "process/terminal/publication/terminal_history.hpp"

namespace plax::terminal {

/// The agent tool type value of the agent whose start-up screen is followed.
inline constexpr std::uint8_t kAgentToolTypeAmp = 2;
/// The agent tool type value meaning none.
inline constexpr std::uint8_t kAgentToolTypeNone = 255;
/// The `source` of every terminal diagnostic line.
inline constexpr std::string_view kTerminalDiagnosticsSource = "terminal-diagnostics";
/// Stage name under which a failure of the diagnostic document path is reported.
inline constexpr std::string_view kDiagnosticDocumentStage =
    "sync_terminal_patch_stream_and_get_terminal_document_with_diagnostics";

/// Whether the screen the grid renders agrees with the screen model fed the same output.
enum class VisibleParityState : std::uint8_t {
  match = 0,
  active_screen_mismatch = 1,
  visible_contents_mismatch = 2,
  visible_state_mismatch = 3,
};

/// What a capture saw of the grid and its screen model, compared between captures.
struct TerminalParityObservation {
  std::string render_visible_hash;
  std::string shadow_visible_hash;
  std::string diagnostics_hash;
  std::uint64_t run_epoch = 0;
  std::uint64_t screen_seq = 0;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  bool alternate_active = false;
  /// The grid's shadow_required: output goes through the compatibility fallback.
  bool direct_ingest_fallback = false;
  /// The grid's mode_1001_seen: an extended sequence was ignored.
  bool semantic_gap_ignored = false;
  VisibleParityState visible_parity_state = VisibleParityState::match;
  /// 0 not needed, 1 grid reflow, 2 retained raw output, 3 invalidated.
  std::uint8_t resize_replay_state = 0;

  friend bool operator==(const TerminalParityObservation&,
                         const TerminalParityObservation&) = default;
};

/// One row of an agent's start-up screen: its text (cut to 96 characters) and wrap flag.
struct StartupRow {
  std::string text;
  bool wrapped = false;

  friend bool operator==(const StartupRow&, const StartupRow&) = default;
};

/// Per process, behind its own lock: what the last diagnostic call saw.
struct TerminalDiagnosticsState {
  std::optional<TerminalParityObservation> previous_observation;
  std::optional<std::uint64_t> startup_baseline_run_epoch;
  std::vector<StartupRow> previous_startup_rows;
  std::uint64_t startup_events_emitted = 0;
  /// The process's agent tool type value; kAgentToolTypeNone when it has none.
  std::uint8_t tool_type = kAgentToolTypeNone;
};
using TerminalDiagnosticsLock = PoisonMutex<TerminalDiagnosticsState>;

/// A level ("debug", "info", "warn") and an event name.
using DiagnosticLevelMessage = std::pair<std::string_view, std::string_view>;

/// Receives each diagnostic event; the default writes it as a JSON line on standard error.
using TerminalDiagnosticWriter = std::function<void(
    std::string_view level, std::string_view message, const nlohmann::ordered_json& meta)>;

/// Whether the terminal diagnostics switch `TARNWICK_DEBUG_TERMINAL_DIAGNOSTICS` is on;
/// read once per program run.
bool terminal_diagnostics_enabled();
/// The switch's rule: with its ASCII letters lower-cased, the value is exactly "1", "on",
/// "yes" or "true"; nothing around it is trimmed.
bool terminal_diagnostics_switch_value(std::optional<std::string_view> value) noexcept;

/// One diagnostic line: compact JSON with ts, source, level, message and meta in this order.
std::string format_terminal_diagnostic(std::chrono::system_clock::time_point now,
                                       std::string_view level, std::string_view message,
                                       const nlohmann::ordered_json& meta);
/// Writes one diagnostic line to standard error.
void write_terminal_diagnostic(std::string_view level, std::string_view message,
                               const nlohmann::ordered_json& meta);

/// Parity events of a later capture against the previous one (none without a previous).
std::vector<DiagnosticLevelMessage> parity_transition_events(
    const std::optional<TerminalParityObservation>& previous,
    const TerminalParityObservation& current);
/// Parity events that describe the full current state.
std::vector<DiagnosticLevelMessage> parity_full_state_events(
    const TerminalParityObservation& current);
/// The meta object every parity event carries.
nlohmann::ordered_json parity_event_meta(std::int64_t process_id,
                                         const TerminalParityObservation& observation);
/// Writes one event per entry, all with the same meta.
void emit_terminal_parity_events(std::int64_t process_id,
                                 const TerminalParityObservation& observation,
                                 const std::vector<DiagnosticLevelMessage>& events,
                                 const TerminalDiagnosticWriter& writer);

/// The start-up rows of a screen: each existing row in row-map order.
std::vector<StartupRow> startup_rows(const ScreenGrid& screen);
/// {row, wrapped, leadingSpaces, text, blank}, or {row, missing: true} without a row.
nlohmann::ordered_json startup_row_json(std::size_t index, const StartupRow* row);
/// {row, col, visible, shape} of the active screen's cursor.
nlohmann::ordered_json cursor_json(const CursorState& cursor);

/// What the start-up screen step needs of a capture.
struct StartupCapture {
  std::uint64_t run_epoch = 0;
  std::uint64_t screen_seq = 0;
  bool alternate_active = false;
  CursorState cursor;
  std::vector<StartupRow> rows;
};

/// The start-up screen step of one pass: a baseline event, then up to three diffs per run.
/// `previous_alternate` is the previous observation's screen before this pass, if any.
void run_startup_screen_step(TerminalDiagnosticsState& state, std::int64_t process_id,
                             const StartupCapture& capture, std::optional<bool> previous_alternate,
                             const TerminalDiagnosticWriter& writer);

/// Compares the grid's visible screen with a screen model fed the same output: the
/// retained raw output when it reaches back to the last reset, else the shadow screen
/// when it is current. Runs under the output lock.
TerminalParityObservation observe_terminal_parity(ProcessOutputState& output);

/// The two passes of a diagnostic document build, in order.
enum class DiagnosticPass : std::uint8_t { transitions, full_state };

/// The diagnostic variant of building a process's terminal document: the ordinary
/// document, plus parity and start-up screen events about the capture.
std::expected<TerminalDocument, TerminalDocumentError> build_terminal_document_with_diagnostics(
    std::int64_t process_id, ProcessOutputLock& output, TerminalHistoryLock& history,
    TerminalDiagnosticsLock& diagnostics, std::span<const DiagnosticPass> passes,
    const TerminalDiagnosticWriter& writer = write_terminal_diagnostic);

/// The document the debug tool returns: the diagnostic path when the switch is on and
/// the process is an amp-diagnostics process, else the ordinary one. A failure inside the
/// diagnostic path is logged under kDiagnosticDocumentStage and raised again.
std::expected<TerminalDocument, TerminalDocumentError> debug_tool_terminal_document(
    std::int64_t process_id, ProcessOutputLock& output, TerminalHistoryLock& history,
    TerminalDiagnosticsLock& diagnostics, bool diagnostics_enabled,
    const TerminalDiagnosticWriter& writer = write_terminal_diagnostic);

}  // namespace plax::terminal
