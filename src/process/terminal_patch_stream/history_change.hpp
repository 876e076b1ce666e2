#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "process/terminal/publication/patch_stream_records.hpp"
#include "process/terminal/publication/terminal_history.hpp"

// What a published picture changed in the scroll-back, as the patch stream records it
// for its viewers.

namespace plax::terminal {

/// What a history change did; `none` is also the state of an empty change.
enum class HistoryChangeKind : std::uint8_t {
  /// New lines with a line-id range, lines included.
  append = 0,
  /// New lines announced by their range only.
  append_omitted = 1,
  /// The history was replaced; no range, no lines.
  reset = 2,
  /// The history was replaced by the lines carried.
  reset_with_lines = 3,
  /// The history was replaced; its range is announced, its lines are not carried.
  reset_omitted = 4,
  none = 255,
};

/// True for reset, reset_with_lines and reset_omitted.
bool is_reset_kind(HistoryChangeKind kind) noexcept;

/// The history change that came with one published picture.
struct TerminalHistoryChange {
  /// The newest history line id plus one, as the terminal model's pictures carry it.
  std::optional<std::uint64_t> history_anchor_line_id;
  HistoryChangeKind kind = HistoryChangeKind::none;
  /// Inclusive range, for every kind but none and reset.
  std::uint64_t start_line_id = 0;
  std::uint64_t end_line_id = 0;
  /// Present for append and reset_with_lines.
  std::vector<TerminalRenderLine> lines;
  std::uint64_t history_generation = 0;
  bool has_more_above = false;
};

/// The terminal model's append delta as a history change (lines: append; omitted:
/// append_omitted; none or absent: an empty change).
TerminalHistoryChange history_change_from_delta(const std::optional<HistoryDelta>& delta);

/// One change covering a pending change and a newer one: contiguous appends join, a
/// reset or another generation replaces, anything else keeps only the range.
TerminalHistoryChange merge_history_change(std::optional<TerminalHistoryChange> pending,
                                           TerminalHistoryChange newer);

/// A history change recorded against one step of screen sequences.
struct RecordedHistoryDelta {
  TerminalHistoryChange change;
  /// The generation of the published screen.
  std::uint64_t history_generation = 0;
  std::uint64_t run_epoch = 0;
  std::uint64_t from_screen_seq = 0;
  std::uint64_t to_screen_seq = 0;
};

/// The wire delta of a recorded change for one viewer.
TerminalHistoryDelta history_delta_for_viewer(std::string_view terminal_id,
                                              std::string_view attach_id,
                                              const RecordedHistoryDelta& recorded);

}  // namespace plax::terminal
