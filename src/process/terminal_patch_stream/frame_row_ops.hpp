#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "process/terminal/grid/frame_rows.hpp"
#include "process/terminal/publication/patch_stream_records.hpp"
#include "process/terminal_patch_stream/screen_state.hpp"

// Comparing frame rows and turning one changed row into the smallest operation that
// rebuilds it: a "replaceCells" for a small edit, else a "replaceRow" that shares the new
// row's run list. Row fingerprints are the grid's row digests (frame_rows.hpp): only a
// filter, since equal fingerprints never prove two rows equal.

namespace plax::terminal {

/// The most columns a "replaceCells" carries; larger edits replace the row.
inline constexpr std::size_t kReplaceCellsMaxColumns = 32;

/// Equal width, text, the eight flags, both colours and the link.
inline bool cell_run_equal(const LineRun& a, const LineRun& b) { return a == b; }

/// The runs of a shared row (none for an absent row).
std::span<const LineRun> row_runs(const SharedRenderedRow& row) noexcept;

/// The same shared run list, or equally many runs pairwise equal.
bool run_lists_equal(const SharedRenderedRow& a, const SharedRenderedRow& b) noexcept;

/// Equal wrapped flags and equal run lists.
bool frame_rows_equal(const FrameRow& a, const FrameRow& b) noexcept;

/// Two equally long slices of rows, position by position; fingerprints are compared too
/// when both fingerprint slices are as long as the row slices.
bool row_slices_equal(std::span<const FrameRow> a, std::span<const std::uint64_t> a_fingerprints,
                      std::span<const FrameRow> b, std::span<const std::uint64_t> b_fingerprints);

/// Not wrapped, and either without runs or with runs of spaces only.
bool row_is_blank(const FrameRow& row) noexcept;
/// The same test for runs and a wrapped flag held elsewhere (a grid row read in place).
bool runs_are_blank(std::span<const LineRun> runs, bool wrapped) noexcept;

/// The screen's fingerprints when it has one per row, else computed for every row.
std::vector<std::uint64_t> screen_row_fingerprints(const TerminalScreenState& screen);

/// Every byte below 0x80.
bool text_is_ascii(std::string_view text) noexcept;

/// Equal bytes counted from the ends of a and b, at most `limit`.
std::size_t common_byte_suffix(std::string_view a, std::string_view b, std::size_t limit) noexcept;

/// A single space standing for two or more blank columns.
bool is_blank_run(const LineRun& run) noexcept;

/// The columns of a row of simple runs (blank runs, or ASCII one byte per column); none
/// when a run is not simple, has width 0, or the sum overflows.
std::optional<std::uint64_t> simple_row_width(std::span<const LineRun> runs) noexcept;

/// Appends columns from .. to - 1 of a simple run: spaces for a blank run, else its bytes.
void append_run_columns(std::string& out, const LineRun& run, std::size_t from, std::size_t to);

/// One one-column run per cell, keeping style and link; none when a run has width 0, the
/// width overflows, or a run's character count differs from its width (wide characters).
std::optional<std::vector<LineRun>> explode_cell_runs(std::span<const LineRun> runs);

/// Joins neighbouring cells of equal style and link into runs (widths saturate at 65535).
std::vector<LineRun> pack_cell_runs(std::span<const LineRun> cells);

/// Appends "replaceRow" or "replaceCells" operations for the rows that differ between
/// two blocks of rows starting at screen row `row_offset`. Rows only the old block has
/// send nothing; rows only the new block has are replaced whole.
void diff_changed_rows(std::vector<FrameOp>& ops, std::size_t row_offset,
                       std::span<const FrameRow> old_rows,
                       std::span<const std::uint64_t> old_fingerprints,
                       std::span<const FrameRow> new_rows,
                       std::span<const std::uint64_t> new_fingerprints);

/// A "replaceRow" of the new row at `row` (saturating at 65535), sharing its run list.
FrameOp replace_row_op(std::size_t row, const FrameRow& new_row);

}  // namespace plax::terminal
