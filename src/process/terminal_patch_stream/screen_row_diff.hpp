#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "process/terminal/publication/patch_stream_records.hpp"
#include "process/terminal_patch_stream/screen_state.hpp"

// The row part of a frame patch between two published pictures of the same size:
// scrolling goes out as one "insertRows" or "deleteRows" and the rows that scrolled into
// view, everything else row by row.

namespace plax::terminal {

/// Screens of at least this many rows treat a change of three quarters of their rows as a
/// repaint (no shift search) unless the history anchor moved.
inline constexpr std::size_t kRepaintGateMinRows = 24;

/// Appends the row operations that turn the old screen's rows into the new one's.
/// Fingerprints are those of screen_row_fingerprints for each screen.
void diff_screen_rows(std::vector<FrameOp>& ops, const TerminalScreenState& old_screen,
                      std::span<const std::uint64_t> old_fingerprints,
                      const TerminalScreenState& new_screen,
                      std::span<const std::uint64_t> new_fingerprints);

/// The shifts k (1 <= k < length of pattern) for which the first n - k entries of
/// `pattern` equal the last n - k entries of `text`, in increasing order, found from the
/// borders of pattern + separator + text.
std::vector<std::size_t> scroll_shift_candidates(std::span<const std::uint64_t> pattern,
                                                 std::span<const std::uint64_t> text);

}  // namespace plax::terminal
