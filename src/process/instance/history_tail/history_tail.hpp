#pragma once

// The newest lines of a terminal's scroll-back, sent along with a terminal document or an
// attach checkpoint so that a viewer shows recent history without paging. Read with the
// history's lock held by the caller.

#include <cstdint>
#include <string>
#include <vector>

#include "process/terminal/publication/terminal_history.hpp"

namespace plax {

/// Most lines a history tail carries.
inline constexpr std::uint32_t kHistoryTailMaxLines = 400;

/// Which content of a history a read names: a later reset or rebuild supersedes it.
struct HistoryTailGeneration {
  std::string terminal_id;
  std::uint64_t run_epoch = 0;
  std::uint64_t history_generation = 0;

  friend bool operator==(const HistoryTailGeneration&, const HistoryTailGeneration&) = default;
};

enum class HistoryTailKind : std::uint8_t { none, tail };

struct HistoryTail {
  /// The newest page holds at least one line.
  bool has_anchor = false;
  /// One past the newest line's id (the reserved largest id stays as it is).
  std::uint64_t anchor_line_id = 0;
  HistoryTailKind kind = HistoryTailKind::none;
  /// With a tail: its first and last line ids and its lines, oldest first.
  std::uint64_t first_line_id = 0;
  std::uint64_t last_line_id = 0;
  std::vector<terminal::TerminalRenderLine> lines;
  /// The history holds lines older than those carried.
  bool older_available = false;
  HistoryTailGeneration generation;
};

/// The generation `history` holds now.
HistoryTailGeneration current_history_generation(const terminal::TerminalHistory& history);

/// The newest lines (at most 400) of `history`, read under the history's current
/// generation.
HistoryTail fetch_history_tail(const terminal::TerminalHistory& history);

/// The same, read under `generation`: a generation the history no longer holds gives no
/// tail.
HistoryTail fetch_history_tail(const terminal::TerminalHistory& history,
                               const HistoryTailGeneration& generation);

}  // namespace plax
