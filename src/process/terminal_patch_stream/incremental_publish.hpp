#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "process/terminal/grid/rendered_row.hpp"
#include "process/terminal/grid/row_bit_set.hpp"
#include "process/terminal/publication/patch_stream_records.hpp"
#include "process/terminal_patch_stream/history_change.hpp"
#include "process/terminal_patch_stream/patch_stream_state.hpp"

// The per-batch fast path of a live terminal: when a picture is exactly one screen seq past
// the baseline and of the same shape, the rows the grid touched are diffed in place against
// the baseline and the baseline is brought forward by applying the operations to it. Grid
// rows are copied into shared rows only where an operation carries them.

namespace plax::terminal {

/// A picture as the grid holds it: the header fields of a screen state, with the grid's own
/// rows read in place and no fingerprints.
struct GridScreenView {
  std::optional<std::uint64_t> history_anchor_line_id;
  std::string_view terminal_id;
  std::optional<std::string> title;
  std::uint64_t run_epoch = 0;
  std::uint64_t history_generation = 0;
  std::uint64_t screen_sequence = 0;
  TerminalViewportState viewport;
  CursorState cursor;
  TerminalModes modes;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  TerminalBufferKind buffer_kind = TerminalBufferKind::main;
  std::span<const RenderedRow> grid_rows;
};

/// The fast path did not run; the history change comes back for the general publication.
struct IncrementalDeclined {
  TerminalHistoryChange change;
};

/// Publishes the picture through the fast path, or declines without touching the stream.
/// `dirty_rows` marks the rows the grid touched since its last publication; it is trusted
/// only after every unmarked row was found equal to the baseline's.
std::expected<PatchStreamUpdate, IncrementalDeclined> publish_screen_state_incremental(
    TerminalPatchStream& stream, const GridScreenView& screen, TerminalHistoryChange change,
    const RowBitSet* dirty_rows);

/// Equal wrapped flags and equal runs, pair by pair.
bool frame_row_matches_grid_row(const FrameRow& old_row, const RenderedRow& grid_row) noexcept;

/// A "replaceCells" for an edit of at most 32 columns inside one plain ASCII run of equal
/// style, link and width; none when a "replaceRow" must go instead.
std::optional<FrameOp> replace_cells_for_single_run(std::size_t row, const FrameRow& old_row,
                                                    const RenderedRow& grid_row);

/// Applies a region shift to rows and their fingerprints: within row .. bottom_row (clamped
/// to the list), `delete_count` rows leave at the top and `insert_count` blank rows enter
/// there; the region keeps its size, filled up with blank rows at the bottom.
void shift_rows_in_region(std::vector<FrameRow>& rows, std::vector<std::uint64_t>& fingerprints,
                          std::size_t row, std::size_t bottom_row, std::size_t delete_count,
                          std::size_t insert_count);

/// The baseline rows with the operations applied in order; untouched rows keep their
/// shared run lists. Operations beyond the rows, and cell edits that do not fit, change
/// nothing.
void apply_frame_ops_to_rows(std::vector<FrameRow>& rows, std::vector<std::uint64_t>& fingerprints,
                             std::span<const FrameOp> ops);

}  // namespace plax::terminal
