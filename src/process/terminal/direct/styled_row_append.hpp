#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "process/terminal/edit/grid_performer.hpp"
#include "process/terminal/grid/cell_style.hpp"
#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal {

/// One complete styled line of a batch: its segments and terminator.
struct StyledRow {
  std::uint64_t first_segment = 0;
  std::uint64_t segment_count = 0;
  std::uint64_t text_width = 0;
  std::uint64_t longest_segment = 0;
  /// 2 for CR LF, 3 for CR CR LF.
  std::uint64_t terminator_length = 2;
};

/// Printable ASCII bytes [start, end) of the input and the pen in force for them.
struct StyledSegment {
  CellStyle style;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

/// Reusable scratch of styled lines; offsets index the input of the current direct run.
struct StyledRowBatch {
  static constexpr std::size_t kMinRows = 64;
  static constexpr std::size_t kKeptRows = 1638;
  static constexpr std::size_t kKeptSegments = 2048;

  std::vector<StyledRow> rows;
  std::vector<StyledSegment> segments;
};

/// Applies a whole batch of styled lines as if each were printed on the bottom row and
/// followed by CR LF; false (nothing changed) when its conditions do not hold.
bool append_styled_rows(GridPerformer& performer, std::span<const std::uint8_t> bytes,
                        std::span<const StyledRow> rows, std::span<const StyledSegment> segments);

/// Whether the bytes at `pos` begin with one complete styled row (at least one SGR,
/// text no wider than cols, the default pen again at its CR LF or CR CR LF).
bool preflight_styled_row(std::span<const std::uint8_t> bytes, std::size_t pos, std::uint16_t cols);

/// No attribute set and both colours default.
bool is_default_pen(const CellStyle& style) noexcept;

/// The batch cached in the grid (its slot left empty), or a new empty one.
std::unique_ptr<StyledRowBatch> take_styled_row_batch(TerminalGrid& grid);
/// Empties both lists and makes room for at least 64 rows and cols segments.
void prepare_styled_row_batch(StyledRowBatch& batch, std::uint16_t cols);
/// Empties both lists and cuts their capacity back to 1638 rows and 2048 segments.
void trim_styled_row_batch(StyledRowBatch& batch);
/// Puts the batch back into the grid's slot, releasing any batch found there.
void store_styled_row_batch(TerminalGrid& grid, std::unique_ptr<StyledRowBatch> batch);
/// Releases a batch.
void drop_styled_row_batch(std::unique_ptr<StyledRowBatch> batch) noexcept;
/// Whether the grid's cached batch already has room for 64 rows and cols segments.
bool cached_styled_row_batch_ready(TerminalGrid& grid, std::uint16_t cols);

}  // namespace plax::terminal
