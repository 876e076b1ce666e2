#pragma once

// Bringing a process's terminal model to a new pseudo-console size: the grid, its shadow
// screen, the replay model and the retained raw output are moved to the new size together,
// by reflow of the grid, by replay of the retained output, or in place.

#include <cstdint>
#include <span>

#include "process/terminal/grid/process_output_state.hpp"
#include "process/terminal/grid/terminal_grid.hpp"
#include "vt/screen_model.hpp"

namespace plax::terminal {

/// A fresh terminal model of max(rows, 1) x max(cols, 1): blank primary screen, default tab
/// stops, direct ingest on, the general parser in its ground state, and a shadow screen of
/// that size with history_limit lines of scroll-back made when first used.
TerminalGrid new_terminal_grid(std::uint16_t rows, std::uint16_t cols, std::uint64_t history_limit);

/// The output state's screen model of the terminal size without scroll-back, fed the
/// retained output (or a rendition of the grid), used to check the grid against.
struct ReplayModel {
  vt::ScreenModel screen;
  /// Bytes fed since the model was built.
  std::uint64_t bytes_fed = 0;

  ReplayModel(std::uint16_t rows, std::uint16_t cols) : screen(rows, cols, 0) {}
  void feed(std::span<const std::uint8_t> bytes);
};

/// A new replay model of max(rows, 1) x max(cols, 1) fed the bytes.
ReplayModel build_replay_model(std::uint16_t rows, std::uint16_t cols,
                               std::span<const std::uint8_t> bytes);

/// The output state's replay model, made at the terminal size when first asked for.
ReplayModel& replay_model(ProcessOutputState& state);
/// Replaces the output state's replay model.
void set_replay_model(ProcessOutputState& state, ReplayModel model);

/// Before the replay model is read: when it was only resized in place, rebuilds it at the
/// terminal size from the retained raw output when that is complete and still replays,
/// else from the grid's rendition.
void refresh_replay_model(ProcessOutputState& state);

/// Whether every byte fed since the last reset is still in the retained raw output.
bool retained_output_complete(const ProcessOutputState& state) noexcept;

/// Resizes a process's terminal model to cols x rows; the caller holds the output lock
/// for the whole call. Takes the first of: reflow of the grid, replay of the retained raw
/// output at the new size, an in-place resize; records which in resize_replay_state.
/// Never fails: a strategy either commits as a whole or leaves the grid untouched.
void rebuild_terminal_grid(ProcessOutputState& state, std::uint16_t cols, std::uint16_t rows);

/// Starts a process's output over (a new run, or a clear of the output): nothing retained
/// or replay-invalid any more, a blank screen of the pty size without an alternate screen,
/// the feed pipeline and the resize bookkeeping back at their start, and an empty
/// scroll-back that publication sees cleared. The caller holds the output lock.
void reset_terminal_grid(ProcessOutputState& state);

/// A new output state for a terminal of cols x rows (each raised to at least 2) keeping
/// history_limit lines of scroll-back.
ProcessOutputState new_process_output_state(std::uint16_t cols, std::uint16_t rows,
                                            std::uint64_t history_limit);

}  // namespace plax::terminal
