#pragma once

// An attach checkpoint of a process's terminal, taken under its output lock: a copy of the
// grid, the replays that rebuild it, a fingerprint of the terminal state and a parity check
// of the grid against its parity model.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "process/instance/checkpoint/terminal_parity_check.hpp"
#include "process/terminal/grid/process_output_state.hpp"
#include "process/terminal/publication/terminal_history_update.hpp"

namespace plax::terminal {

/// Whether a checkpoint carries a replay of the primary screen behind the alternate one.
enum class PrimaryReplayStatus : std::uint8_t {
  /// No alternate screen: the primary screen is the active one.
  no_alternate_screen = 0,
  present = 1,
  unavailable = 3,
};

/// The modes of the active screen a checkpoint reports.
struct CheckpointModes {
  bool app_keypad = false;
  bool app_cursor = false;
  bool alternate_scroll = false;
  bool bracketed_paste = false;
  bool cursor_visible = true;
  bool focus_reporting = false;
  bool synchronized_output = false;
  bool mouse_shift_capture = false;
  MouseEncoding mouse_encoding = MouseEncoding::default_encoding;
  MouseMode mouse_mode = MouseMode::none;

  friend bool operator==(const CheckpointModes&, const CheckpointModes&) = default;
};

struct TerminalCheckpoint {
  /// Both screens with rows, history and settings, tab stops and size; no parser state.
  TerminalGrid grid;
  std::string entry_replay;
  ParityResult parity;
  std::string state_fingerprint;
  std::optional<std::string> history_text;
  std::optional<std::string> primary_replay;
  PrimaryReplayStatus primary_replay_status = PrimaryReplayStatus::no_alternate_screen;
  std::uint64_t rebuild_generation = 0;
  std::uint64_t primary_history_len = 0;
  CheckpointModes modes;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  std::uint16_t primary_rows = 0;
  /// 0 without an alternate screen.
  std::uint16_t alternate_rows = 0;
  bool has_alternate_screen = false;
  bool direct_ingest_fallback = false;
  bool semantic_gap_seen = false;
  /// The reflow outcome of the last resize; 3 once a resize invalidated it.
  std::uint8_t reflow_outcome = 0;
  /// Scroll-back changes taken from the grid; absent in a bare record.
  std::optional<GridHistoryUpdate> pending_history;
  std::optional<std::uint64_t> output_run_id;
  /// Left empty for the caller.
  std::shared_ptr<void> caller_slot;
};

/// A copy of the grid's screens and settings, without the state other layers keep in it.
TerminalGrid copy_terminal_grid(const TerminalGrid& grid);

/// The checkpoint record of the state, checked against the given parity model; without
/// pending history and output run.
TerminalCheckpoint build_checkpoint_record(ProcessOutputState& state,
                                           const vt::ScreenModel& parity_model);

/// Rebuilds a stale parity model, builds the record and takes the grid's pending history
/// changes into it. The caller holds the output lock.
TerminalCheckpoint take_terminal_checkpoint(ProcessOutputState& state);

}  // namespace plax::terminal
